#include "ui/AppContext.h"

#include "platform/Prompts.h"

#include <cstdlib>
#include <cstring>
#include <exception>

TAppContext::TAppContext(std::string settingsPath, bool paletteDevice)
    : Display(paletteDevice), Store(std::move(settingsPath)) {
    const char* trace = std::getenv("ZOLVA_TRACE");
    Trace = trace && std::strcmp(trace, "1") == 0;
}

void ShowCommandError(QWidget* parent, const char* what) {
    const TMessage m{.Text = QString::fromUtf8(what && *what ? what : "Unexpected error"),
                      .Caption = "Zolva", .Buttons = TButtons::Ok, .Icon = TIcon::Error};
    Prompts().Ask(parent, m);
}

void RunCommand(QWidget* parent, const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        ShowCommandError(parent, e.what());
    }
}
