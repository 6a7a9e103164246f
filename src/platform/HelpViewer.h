#pragma once
// Shows Zolva.hlp, our help text installed beside the executable, in a window of its own.
#include <QString>

class QWidget;

class THelpViewer {
public:
    static THelpViewer& Instance();
    void SetHelpFile(const QString& name);      // "Zolva.hlp"
    QString HelpFilePath() const;               // beside the executable, or ../share/zolva
    // Shows the contents; false (after telling the user) when the file cannot be read.
    bool ShowContents(QWidget* parent);
    void Quit();                                // closes the window, if any
    bool IsShowing() const;

private:
    QString Name = "Zolva.hlp";
    class QTextBrowser* Window = nullptr;
};
