#pragma once
// Shows Zolva.hlp, our help text installed beside the executable, in a window of its own.
#include <QPointer>
#include <QString>
#include <QTextBrowser>

class QWidget;

class THelpViewer {
  public:
    static THelpViewer& Instance();
    void SetHelpFile(const QString& name); // "Zolva.hlp"
    QString HelpFilePath() const;          // beside the executable, or ../share/zolva
    // Shows the contents; false (after telling the user) when the file cannot be read.
    bool ShowContents(QWidget* parent);
    void Quit(); // closes the window, if any
    bool IsShowing() const;
    QTextBrowser* HelpWindow() const { return Window; } // tests

  private:
    QString Name = "Zolva.hlp";
    QPointer<QTextBrowser> Window;
};
