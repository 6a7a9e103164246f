#include "platform/HelpViewer.h"

#include "platform/Prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeySequence>
#include <QShortcut>

THelpViewer& THelpViewer::Instance() {
    static THelpViewer viewer;
    return viewer;
}

void THelpViewer::SetHelpFile(const QString& name) {
    Name = name;
}

QString THelpViewer::HelpFilePath() const {
    const QDir dir(QCoreApplication::applicationDirPath());
    const QString beside = dir.filePath(Name);
    if (QFileInfo::exists(beside)) return beside;
    const QString installed = QDir::cleanPath(dir.filePath("../share/zolva/" + Name));
    if (QFileInfo::exists(installed)) return installed;
    return beside; // named in the message when neither exists
}

bool THelpViewer::ShowContents(QWidget* parent) {
    const QString path = HelpFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        TMessage m;
        m.Text = QStringLiteral("Unable to open the help file %1:\n%2")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
        m.Caption = QStringLiteral("Help Unavailable");
        m.Buttons = TButtons::Ok;
        m.Icon = TIcon::Exclamation;
        Prompts().Ask(parent, m);
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    if (!Window) {
        // A window of its own, not a child of the frame: it lives beside it.
        Window = new QTextBrowser();
        Window->setWindowTitle(QStringLiteral("Zolva Help"));
        Window->setReadOnly(true);
        Window->setOpenLinks(false);
        Window->setLineWrapMode(QTextEdit::NoWrap);
        Window->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        Window->resize(760, 680);
        // Escape and Ctrl+W close it, as in other help windows of the desktop.
        for (const QKeySequence& key :
             {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            auto* shortcut = new QShortcut(key, Window);
            shortcut->setContext(Qt::WindowShortcut);
            QObject::connect(shortcut, &QShortcut::activated, Window, &QWidget::close);
        }
        // Gone before the application object is.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, Window,
                             [] { Instance().Quit(); });
    }
    Window->setPlainText(text);
    Window->show();
    Window->raise();
    Window->activateWindow();
    return true;
}

void THelpViewer::Quit() {
    if (Window) {
        Window->close();
        delete Window.data();
    }
    Window = nullptr;
}

bool THelpViewer::IsShowing() const {
    return Window && Window->isVisible();
}
