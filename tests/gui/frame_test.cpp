// The frame: start-up, the settings through it, the File menu's questions and commands,
// Close All, and the frame's close.
#include "AppTestKit.h"

#include "core/model/Geometry.h"
#include "ui/PictureDialog.h"
#include "ui/PictureProgress.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace {

int64_t SizeOf(const QString& path) {
    return QFileInfo(path).size();
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Answers the program's real message boxes as a user would: one key to the widget that has
// the keyboard in the box (or a click on a button); a file dialog that shows is cancelled.
struct TRealAnswers {
    int Key = 0;                                              // Qt::Key, or 0: click Button
    QMessageBox::StandardButton Button = QMessageBox::NoButton;
    QStringList Captions;                                      // of each box, in order
    QList<QMessageBox::StandardButton> Defaults;               // the default button of each
    int FileDialogs = 0;
    QTimer Timer;
    QPointer<QWidget> Answered;

    TRealAnswers() {
        Timer.setInterval(20);
        QObject::connect(&Timer, &QTimer::timeout, [this] { Poll(); });
        Timer.start();
    }
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || (w == Answered && w->isVisible())) return;
        Answered = w;
        if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
            ++FileDialogs;
            dialog->reject();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return;
        Captions << box->windowTitle();
        Defaults << box->standardButton(box->defaultButton());
        if (Key == 0) {
            box->button(Button)->click();
            return;
        }
        QWidget* keyboard = box->focusWidget() ? box->focusWidget() : box;
        QTest::keyClick(keyboard, Qt::Key(Key));
    }
};
double ProcessCpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6;
}

} // namespace

class FrameTest : public QObject {
    Q_OBJECT
  private slots:
    void startUpMakesTheMainSet();
    void startUpShowsTheStoredOptions();
    void settingsWithoutAutoDrawTakeAllDefaults();
    void autoDrawFiveIsWrittenBackAsOne();
    void failedSettingsWriteEmptiesSavePath();
    void newAsksOnlyWithWorkInProgress();
    void openQuestionAndDialog();
    void frameCloseAnswers_data();
    void frameCloseAnswers();
    void strayKeysKeepTheWork_data();
    void strayKeysKeepTheWork();
    void saveIsDisabledUntilTheDocumentHasAName();
    void saveAndOpenRoundTrip();
    void condensedRoundTripComputesAgain();
    void maximisedWindowIsSavedMinimised();
    void openRefusesBadFiles();
    void openOfAVanishedFileLosesNothing();
    void saveBitmapLeavesTheDocumentAlone();
    void failedSaveKeepsTheOldFile();
    void closeAllDuringAComputation();
    void abortedMainSetEndsTheNewDocumentState();
    void exitDuringAPictureClosesOnceItHasStopped();
    void windowMenuListsAndActivates();
};

void FrameTest::startUpMakesTheMainSet() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.Frame->Children().front();
    QCOMPARE(kit.Frame->windowTitle(), QString("zolva_under_test"));
    QVERIFY(kit.Frame->isMaximized());
    QCOMPARE(int(c->Doc.Rec.WindowNumber), 1);
    QTRY_COMPARE(c->SubWindow()->windowTitle(), QString("Main Set"));
    const QSize client = kit.Frame->ClientSize();
    QCOMPARE(c->size(), QSize(client.width() / 2, client.height() / 2));
    QCOMPARE(int(c->Doc.Rec.ImageWidth), client.width() / 2);
    QCOMPARE(int(c->Doc.Rec.ImageHeight), client.height() / 2);
    // A fresh Main Set alone is not work in progress.
    QVERIFY(!kit.Shared().Modified.load());
    QVERIFY(!kit.Shared().NewDocument.load());
    // File, Edit, Window, Help while an image window is active.
    QStringList menus;
    for (QAction* a : kit.Frame->menuBar()->actions())
        menus << a->text();
    QCOMPARE(menus, QStringList({"File", "Edit", "Window", "Help"}));
    QStringList file;
    for (QAction* a : kit.Frame->File1->actions())
        if (!a->isSeparator()) file << a->text();
    QCOMPARE(file, QStringList({"&New", "&Open", "&Go To...", "&Save", "Save &As", "Save &Bitmap",
                                "Save Pi&cture...", "Make &Film...", "O&ptions", "E&xit"}));
    // The image is on the window: interior black near the centre of the view.
    const QImage shot = c->Surface.Snapshot();
    const int cx =
        static_cast<int>(std::lround((-0.2L - c->Doc.Rec.OriginRe) / c->Doc.Rec.ColStepRe));
    const int cy =
        static_cast<int>(std::lround((0.0L - c->Doc.Rec.OriginIm) / c->Doc.Rec.RowStepIm));
    QCOMPARE(QColor(shot.pixel(cx, cy)), QColor(Qt::black));
    QVERIFY(QColor(shot.pixel(2, 2)) != QColor(Qt::black));
}

void FrameTest::startUpShowsTheStoredOptions() {
    TAppKit kit;
    kit.Setting("SavePath", std::string("/tmp/"));
    kit.Setting("BriefFiles", int32_t(1));
    kit.Setting("AutoDraw", int32_t(0));
    kit.Start();
    QVERIFY(kit.Frame->CondFile->isChecked());
    QVERIFY(!kit.Frame->AutoRegen->isChecked());
    kit.Frame->AutoRegen->trigger();
    QVERIFY(kit.Shared().AutoDraw);
    kit.Frame->CondFile->trigger();
    QVERIFY(!kit.Shared().BriefFiles);
}

void FrameTest::settingsWithoutAutoDrawTakeAllDefaults() {
    TAppKit kit;
    kit.Setting("SavePath", std::string("/somewhere/"));
    kit.Setting("BriefFiles", int32_t(1));
    kit.Start(false);
    QVERIFY(!kit.Frame->CondFile->isChecked());
    QVERIFY(kit.Frame->AutoRegen->isChecked());
    QCOMPARE(kit.Shared().SavePath, std::string());
    // The open dialog then starts in the current folder.
    kit.Frame->Open1Click();
    QCOMPARE(kit.Scripted.Dialogs.size(), size_t(1));
    QCOMPARE(kit.Scripted.Dialogs[0].InitialDir, QString());
}

void FrameTest::autoDrawFiveIsWrittenBackAsOne() {
    TAppKit kit;
    kit.Setting("SavePath", std::string("/tmp/"));
    kit.Setting("BriefFiles", int32_t(0));
    kit.Setting("AutoDraw", int32_t(5));
    kit.Start();
    QVERIFY(kit.Frame->AutoRegen->isChecked());
    kit.Frame->close();
    QVERIFY(!kit.Frame->isVisible());
    TSettingsStore store(kit.SettingsPath);
    const auto key = store.OpenKey(SettingsKey);
    QVERIFY(key.has_value());
    QCOMPARE(std::get<int32_t>(key->at("AutoDraw")), 1);
    QCOMPARE(std::get<std::string>(key->at("SavePath")), std::string("/tmp/"));
    QCOMPARE(kit.Shared().CurrentFile, std::string());
}

void FrameTest::failedSettingsWriteEmptiesSavePath() {
    TAppKit kit;
    // The store's file would lie below a plain file: nothing can be written.
    const QString blocker = kit.Dir.path() + "/plain";
    { std::ofstream(blocker.toStdString()) << "x"; }
    kit.SettingsPath = (blocker + "/settings.ini").toStdString();
    kit.Start();
    const QString doc = kit.Dir.path() + "/doc.mnd";
    kit.Scripted.Files.push_back(doc);
    kit.Frame->SaveAs1Click();
    QVERIFY(QFileInfo::exists(doc));
    QCOMPARE(kit.Shared().CurrentFile, doc.toStdString());
    QCOMPARE(kit.Shared().SavePath, std::string());
    QVERIFY(kit.Scripted.Messages.empty());
}

void FrameTest::newAsksOnlyWithWorkInProgress() {
    TAppKit kit;
    kit.Start();
    TImageWindow* first = kit.Frame->Children().front();
    // A computed Main Set alone: no question.
    kit.Frame->New1Click();
    QVERIFY(kit.Scripted.Messages.empty());
    QVERIFY(kit.Shared().Modified.load());
    kit.WaitIdle();
    QTRY_COMPARE(kit.Frame->Children().size(), 1);
    QVERIFY(kit.Frame->Children().front() != first);
    QCOMPARE(int(kit.Frame->Children().front()->Doc.Rec.WindowNumber), 1);

    // Work in progress: the question; Cancel changes nothing.
    TImageWindow* second = kit.Frame->Children().front();
    kit.Shared().Modified.store(true);
    kit.Scripted.Answers.push_back(TAnswer::Cancel);
    kit.Frame->New1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(1));
    QCOMPARE(Describe(kit.Scripted.Messages[0]),
             Describe({.Text = "OK to Destroy Your Work in Progress?", .Caption = "NEW Requested",
                       .Buttons = TButtons::OkCancel, .Icon = TIcon::None, .TaskModal = false}));
    QCOMPARE(kit.Frame->Children(), QList<TImageWindow*>({second}));
    QVERIFY(kit.Shared().Modified.load());

    // OK: a new Main Set in place of the old one.
    kit.Scripted.Answers.push_back(TAnswer::Ok);
    kit.Frame->New1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(2));
    QCOMPARE(kit.Frame->Children().size(), 1);
    QVERIFY(kit.Frame->Children().front() != second);
    // Right after New the Main Set computes and Modified is on: a second New asks again.
    kit.Scripted.Answers.push_back(TAnswer::Cancel);
    kit.Frame->New1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(3));
    kit.WaitIdle();
    QVERIFY(!kit.Shared().Modified.load());
}

void FrameTest::openQuestionAndDialog() {
    TAppKit kit;
    kit.Setting("SavePath", std::string("/tmp/"));
    kit.Setting("BriefFiles", int32_t(0));
    kit.Setting("AutoDraw", int32_t(1));
    kit.Start();
    TImageWindow* c = kit.Frame->Children().front();
    kit.Shared().Modified.store(true);
    kit.Scripted.Answers.push_back(TAnswer::No);
    kit.Frame->Open1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(1));
    QCOMPARE(Describe(kit.Scripted.Messages[0]),
             Describe({.Text = "Abandon Your Work in Progress?", .Caption = "Open Requested",
                       .Buttons = TButtons::YesNo, .Icon = TIcon::Question, .TaskModal = true}));
    QVERIFY(kit.Scripted.Dialogs.empty());

    // Yes, then the dialog cancelled: nothing changes.
    kit.Scripted.Answers.push_back(TAnswer::Yes);
    kit.Frame->Open1Click();
    QCOMPARE(kit.Scripted.Dialogs.size(), size_t(1));
    const TFileDialog& d = kit.Scripted.Dialogs[0];
    QVERIFY(!d.Save);
    // The documents' filter first, as the default; locations beside it.
    QCOMPARE(d.Filter, QString("Mandelbrot files|*.mnd|Kalles Fraktaler locations|*.kfr"));
    QCOMPARE(d.FileName, QString());
    QCOMPARE(d.DefaultExt, QString("mnd"));
    QCOMPARE(d.InitialDir, QString("/tmp/"));
    QVERIFY(d.HideReadOnly && d.PathMustExist && d.FileMustExist);
    QCOMPARE(kit.Frame->Children(), QList<TImageWindow*>({c}));
    QVERIFY(kit.Shared().Modified.load());
}

void FrameTest::frameCloseAnswers_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("chooseFile");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("writeFails");
    QTest::newRow("cancel") << int(TAnswer::Cancel) << false << false << false << false;
    QTest::newRow("no") << int(TAnswer::No) << false << true << false << false;
    QTest::newRow("yes, dialog cancelled") << int(TAnswer::Yes) << false << true << false << false;
    QTest::newRow("yes, file chosen") << int(TAnswer::Yes) << true << true << true << false;
    // The failure is shown and the frame stays, with the work still there.
    QTest::newRow("yes, file not writable") << int(TAnswer::Yes) << true << false << false << true;
}

void FrameTest::frameCloseAnswers() {
    QFETCH(int, answer);
    QFETCH(bool, chooseFile);
    QFETCH(bool, closes);
    QFETCH(bool, saved);
    QFETCH(bool, writeFails);
    TAppKit kit;
    kit.Start();
    kit.Shared().CurrentFile = "/should/not/be/used.mnd";
    kit.Shared().Modified.store(true);
    QString doc = kit.Dir.path() + "/end.mnd";
    if (writeFails) {
        // A folder that is a plain file takes no file, whatever the rights.
        { std::ofstream((kit.Dir.path() + "/plain").toStdString()) << "x"; }
        doc = kit.Dir.path() + "/plain/end.mnd";
    }
    kit.Scripted.Answers.push_back(TAnswer(answer));
    if (chooseFile) kit.Scripted.Files.push_back(doc);
    kit.Frame->Exit1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(writeFails ? 2 : 1));
    if (writeFails) QCOMPARE(kit.Scripted.Messages[1].Caption, QString("Save Failed"));
    QCOMPARE(Describe(kit.Scripted.Messages[0]),
             Describe({.Text = "Save Your Work in Progress?", .Caption = "Program Ending",
                       .Buttons = TButtons::YesNoCancel, .Icon = TIcon::Question, .TaskModal = true}));
    QCOMPARE(!kit.Frame->isVisible(), closes);
    QCOMPARE(QFileInfo::exists(doc), saved);
    if (answer == int(TAnswer::Yes)) {
        // Save As shows its dialog even though the document has a name.
        QCOMPARE(kit.Scripted.Dialogs.size(), size_t(1));
        QCOMPARE(kit.Scripted.Dialogs[0].FileName, QString("/should/not/be/used.mnd"));
    }
    if (!closes) {
        QCOMPARE(kit.Frame->Children().size(), 1);
        QVERIFY(!kit.Shared().Quitting.load());
        QVERIFY(kit.Shared().Modified.load());
    }
}

void FrameTest::strayKeysKeepTheWork_data() {
    QTest::addColumn<QString>("command"); // new, open, drop, exit
    QTest::addColumn<int>("key");         // 0: click the button
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("discards");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("safe"); // the default button
    const int ok = QMessageBox::Ok, cancel = QMessageBox::Cancel, yes = QMessageBox::Yes,
              no = QMessageBox::No, none = QMessageBox::NoButton;
    const char* const newC = "NEW Requested";
    const char* const openC = "Open Requested";
    const char* const endC = "Program Ending";
    for (const char* command : {"new", "open", "drop", "exit"}) {
        const QString c = command;
        const char* caption = c == "new" ? newC : c == "exit" ? endC : openC;
        const int safe = c == "new" || c == "exit" ? cancel : no;
        const std::pair<int, const char*> keys[] = {
            {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Enter"}, {Qt::Key_Escape, "Escape"}};
        for (const auto& [key, name] : keys)
            QTest::addRow("%s, %s", command, name) << c << key << none << false
                                                   << QString(caption) << safe;
    }
    // The answers that discard still do (Open's Yes leads to its file dialog, cancelled here).
    QTest::newRow("new, OK") << "new" << 0 << ok << true << newC << cancel;
    QTest::newRow("drop, Yes") << "drop" << 0 << yes << true << openC << no;
    QTest::newRow("exit, No") << "exit" << 0 << no << true << endC << cancel;
}

void FrameTest::strayKeysKeepTheWork() {
    QFETCH(QString, command);
    QFETCH(int, key);
    QFETCH(int, button);
    QFETCH(bool, discards);
    QFETCH(QString, caption);
    QFETCH(int, safe);
    TAppKit kit;
    kit.Start();
    const QString doc = kit.Dir.path() + "/dropped.mnd";
    kit.Scripted.Files.push_back(doc);
    kit.Frame->SaveAs1Click();
    QVERIFY(QFileInfo::exists(doc));
    const QPointer<TImageWindow> work = kit.Frame->Children().front();
    kit.Shared().Modified.store(true);

    SetPrompts(nullptr); // the real boxes from here on
    TRealAnswers answers;
    answers.Key = key;
    answers.Button = QMessageBox::StandardButton(button);
    if (command == "new")
        kit.Frame->New1Click();
    else if (command == "open")
        kit.Frame->Open1Click();
    else if (command == "drop")
        kit.Frame->OpenDropped(doc.toStdString());
    else
        kit.Frame->Exit1Click();
    QCOMPARE(answers.Captions, QStringList({caption}));
    if (command == "exit") {
        QCOMPARE(kit.Frame->isVisible(), !discards);
        QCOMPARE(kit.Shared().Quitting.load(), discards);
    } else if (discards) {
        QTRY_VERIFY(work.isNull()); // closed windows go on a later turn of the event loop
        QCOMPARE(kit.Frame->Children().size(), 1);
    }
    if (!discards) {
        QCOMPARE(kit.Frame->Children(), QList<TImageWindow*>({work.data()}));
        QVERIFY(kit.Shared().Modified.load());
    }
    QCOMPARE(answers.FileDialogs, 0);
    // Return lands on the default button, which has the keyboard when the box opens.
    QCOMPARE(int(answers.Defaults.value(0)), safe);
    kit.WaitIdle();
}

void FrameTest::saveIsDisabledUntilTheDocumentHasAName() {
    TAppKit kit;
    kit.Start();
    kit.Frame->File1Click();
    QVERIFY(!kit.Frame->Save1->isEnabled());
    QVERIFY(kit.Frame->SaveAs1->isEnabled());
    QVERIFY(kit.Frame->SaveBitmap1->isEnabled());
    QVERIFY(kit.Frame->New1->isEnabled() && kit.Frame->Open1->isEnabled() &&
            kit.Frame->Exit1->isEnabled());
    const QString doc = kit.Dir.path() + "/named.mnd";
    kit.Scripted.Files.push_back(doc);
    kit.Frame->SaveAs1Click();
    kit.Frame->File1Click();
    QVERIFY(kit.Frame->Save1->isEnabled());
    // Without any image window, nothing can be saved.
    kit.Frame->KillChildren1Click();
    kit.Frame->File1Click();
    QVERIFY(!kit.Frame->Save1->isEnabled());
    QVERIFY(!kit.Frame->SaveAs1->isEnabled());
    QVERIFY(!kit.Frame->SaveBitmap1->isEnabled());
    // No Edit menu without an image window.
    QStringList menus;
    for (QAction* a : kit.Frame->menuBar()->actions())
        menus << a->text();
    QCOMPARE(menus, QStringList({"File", "Window", "Help"}));
    // New and Open ask nothing then.
    kit.Shared().Modified.store(true);
    kit.Frame->Open1Click();
    QVERIFY(kit.Scripted.Messages.empty());
}

void FrameTest::saveAndOpenRoundTrip() {
    TAppKit kit;
    kit.Start();
    TImageWindow* main = kit.Frame->Children().front();
    TImageWindow* zoom = kit.ZoomIn(main);
    QCOMPARE(kit.Frame->Children().size(), 2);
    QVERIFY(zoom != main);
    QCOMPARE(int(zoom->Doc.Rec.WindowNumber), 2);
    QVERIFY(kit.Shared().Modified.load());
    const size_t blocks = main->Doc.Chain.BlockCount() + zoom->Doc.Chain.BlockCount();
    const std::string mainTitle = main->Doc.Rec.Title.Get();
    const std::string zoomTitle = zoom->Doc.Rec.Title.Get();
    const QPoint zoomPos = zoom->SubWindow()->pos();

    const QString doc = kit.Dir.path() + "/two.mnd";
    kit.Scripted.Files.push_back(doc);
    kit.Frame->SaveAs1Click();
    QVERIFY(kit.Scripted.Messages.empty());
    const TFileDialog& d = kit.Scripted.Dialogs.back();
    QVERIFY(d.Save);
    QCOMPARE(d.Filter, QString("Mandelbrot files|*.mnd"));
    QCOMPARE(d.DefaultExt, QString("mnd"));
    QCOMPARE(SizeOf(doc), int64_t(4096 * 2 + 16384 * blocks));
    QCOMPARE(kit.Shared().DocFileSize, SizeOf(doc));
    QVERIFY(!kit.Shared().Modified.load());
    QCOMPARE(kit.Shared().SavePath, (kit.Dir.path() + "/").toStdString());
    // The active window's entry comes last.
    const QByteArray bytes = ReadAll(doc);
    TViewRecord last{};
    std::memcpy(&last,
                bytes.constData() + bytes.size() - 16384 * zoom->Doc.Chain.BlockCount() - 4096,
                4096);
    QCOMPARE(int(last.WindowNumber), 2);

    // Open it back: no question (nothing modified), the same two windows, nothing computes.
    kit.Scripted.Files.push_back(doc);
    kit.Frame->Open1Click();
    QVERIFY(kit.Scripted.Messages.empty());
    const QList<TImageWindow*> read = kit.Frame->Children();
    QCOMPARE(read.size(), 2);
    TImageWindow* active = kit.Active();
    QCOMPARE(int(active->Doc.Rec.WindowNumber), 2);
    QCOMPARE(active->SubWindow()->windowTitle().toStdString(), zoomTitle);
    QCOMPARE(active->SubWindow()->pos(), zoomPos);
    TImageWindow* other = read[0] == active ? read[1] : read[0];
    QCOMPARE(other->SubWindow()->windowTitle().toStdString(), mainTitle);
    for (TImageWindow* c : read) {
        QVERIFY(!c->Doc.WorkerActive.load());
        QVERIFY(c->HasImage());
    }
    QTRY_VERIFY(active->FormPaintCount() > 0);
    QVERIFY(!kit.Shared().Modified.load());
    QVERIFY(!kit.Shared().BriefFiles);
    QCOMPARE(kit.Shared().CurrentFile, doc.toStdString());
    QCOMPARE(kit.Shared().DocFileSize, SizeOf(doc));
    // The next window takes one more than the highest number read.
    active->FreshReticle();
    active->Generate1Click();
    QCOMPARE(int(kit.Active()->Doc.Rec.WindowNumber), 3);
    kit.WaitIdle();
}

void FrameTest::condensedRoundTripComputesAgain() {
    TAppKit kit;
    kit.Start();
    kit.Frame->CondFile->trigger();
    QVERIFY(kit.Shared().BriefFiles);
    const QString doc = kit.Dir.path() + "/brief.mnd";
    kit.Scripted.Files.push_back(doc);
    kit.Frame->SaveAs1Click();
    QCOMPARE(SizeOf(doc), int64_t(4096));
    kit.Frame->CondFile->trigger();
    QVERIFY(!kit.Frame->CondFile->isChecked());
    kit.Scripted.Files.push_back(doc);
    kit.Frame->Open1Click();
    // Reading a condensed entry turns the option on and computes the image again.
    QVERIFY(kit.Frame->CondFile->isChecked());
    QVERIFY(kit.Shared().BriefFiles);
    QCOMPARE(kit.Frame->Children().size(), 1);
    TImageWindow* c = kit.Frame->Children().front();
    kit.WaitIdle();
    QVERIFY(c->HasImage());
    QCOMPARE(c->Doc.Rec.Title.Get(), std::string("Main Set"));
}

void FrameTest::maximisedWindowIsSavedMinimised() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.Frame->Children().front();
    c->SubWindow()->showMaximized();
    QVERIFY(kit.ResizeTimeElapses(c));
    QCOMPARE(c->RegenCount(), 1);
    kit.WaitIdle();
    const QString doc = kit.Dir.path() + "/max.mnd";
    kit.Scripted.Files.push_back(doc);
    kit.Frame->SaveAs1Click();
    QVERIFY(c->SubWindow()->isMinimized());
    const QByteArray bytes = ReadAll(doc);
    QCOMPARE(int(uint8_t(bytes[2712])), 1);
    kit.Scripted.Files.push_back(doc);
    kit.Frame->Open1Click();
    QCOMPARE(kit.Frame->Children().size(), 1);
    TImageWindow* read = kit.Frame->Children().front();
    QVERIFY(read->SubWindow()->isMinimized());
    QCOMPARE(int(read->Doc.Rec.WinState), 1);
    QCOMPARE(int(read->Doc.Rec.ImageWidth), kit.Frame->ClientSize().width());
}

void FrameTest::openRefusesBadFiles() {
    TAppKit kit;
    kit.Start();
    kit.Frame->KillChildren1Click();
    // An empty file: not recognised, and no window appears.
    const QString empty = kit.Dir.path() + "/empty.mnd";
    { std::ofstream(empty.toStdString(), std::ios::binary); }
    kit.Scripted.Files.push_back(empty);
    kit.Frame->Open1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(1));
    QCOMPARE(kit.Scripted.Messages[0].Text, QString("File type Not Recognized!"));
    QCOMPARE(kit.Scripted.Messages[0].Caption, QString("Unable to Recover Data"));
    QCOMPARE(int(kit.Scripted.Messages[0].Icon), int(TIcon::None));
    QCOMPARE(kit.Frame->Children().size(), 0);
    QVERIFY(!kit.Shared().OpeningFile);

    // A good entry followed by one of zeros: the first window stays with its image, the
    // second stays as "Child" without an image and without a number.
    kit.Shared().NewClientWidth = 120;
    kit.Shared().NewClientHeight = 90;
    kit.Shared().NewDocument.store(true);
    kit.Frame->CreateChild();
    kit.WaitIdle();
    const QString good = kit.Dir.path() + "/good.mnd";
    kit.Scripted.Files.push_back(good);
    kit.Frame->SaveAs1Click();
    QByteArray bytes = ReadAll(good);
    bytes.append(QByteArray(4096, '\0'));
    const QString mixed = kit.Dir.path() + "/mixed.mnd";
    {
        QFile f(mixed);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    kit.Scripted.Files.push_back(mixed);
    kit.Frame->Open1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(2));
    QCOMPARE(kit.Scripted.Messages[1].Text, QString("File type Not Recognized!"));
    const QList<TImageWindow*> windows = kit.Frame->Children();
    QCOMPARE(windows.size(), 2);
    TImageWindow* child = kit.Active();
    QCOMPARE(child->SubWindow()->windowTitle(), QString("Child"));
    QVERIFY(!child->HasImage() && !child->HasNumber());
    TImageWindow* first = windows[0] == child ? windows[1] : windows[0];
    QVERIFY(first->HasImage());
    QVERIFY(kit.Shared().WindowNumbers.InUse(1));
    // Saving again writes the window with an image only.
    const QString again = kit.Dir.path() + "/again.mnd";
    kit.Scripted.Files.push_back(again);
    kit.Frame->SaveAs1Click();
    QCOMPARE(SizeOf(again), SizeOf(good));

    // A damaged full entry (its chain cut short): a message naming the file, the window
    // that got it is closed, the earlier ones stay.
    QByteArray cut = ReadAll(good);
    QByteArray twice = cut + cut.left(4096 + 100);
    const QString damaged = kit.Dir.path() + "/damaged.mnd";
    {
        QFile f(damaged);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(twice);
    }
    kit.Scripted.Files.push_back(damaged);
    kit.Frame->Open1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(3));
    QVERIFY(kit.Scripted.Messages[2].Text.contains("damaged.mnd"));
    QVERIFY(kit.Scripted.Messages[2].Text.contains("damaged"));
    QCOMPARE(kit.Frame->Children().size(), 1);
    QVERIFY(kit.Frame->Children().front()->HasImage());
}

void FrameTest::openOfAVanishedFileLosesNothing() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.Frame->Children().front();
    const QString gone = kit.Dir.path() + "/gone.mnd";
    kit.Scripted.Files.push_back(gone);
    kit.Frame->Open1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(1));
    QVERIFY(kit.Scripted.Messages[0].Text.contains("gone.mnd"));
    QCOMPARE(kit.Frame->Children(), QList<TImageWindow*>({c}));
    QCOMPARE(kit.Shared().CurrentFile, std::string());
}

void FrameTest::saveBitmapLeavesTheDocumentAlone() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.Frame->Children().front();
    kit.Shared().Modified.store(true);
    kit.Shared().CurrentFile = "/doc/name.mnd";
    kit.Shared().DocFileSize = 1234;
    kit.Shared().SavePath = kit.Dir.path().toStdString() + "/";
    const QString bmp = kit.Dir.path() + "/picture.bmp";
    kit.Scripted.Files.push_back(bmp);
    kit.Frame->SaveBitmap1Click();
    QVERIFY(kit.Scripted.Messages.empty());
    const TFileDialog& d = kit.Scripted.Dialogs.back();
    QCOMPARE(d.Filter, QString("Bitmap files|*.bmp"));
    QCOMPARE(d.DefaultExt, QString("bmp"));
    QCOMPARE(d.FileName, QString());
    QVERIFY(d.PathMustExist && d.HideReadOnly && !d.FileMustExist);
    const int w = c->Doc.Rec.ImageWidth, h = c->Doc.Rec.ImageHeight;
    QCOMPARE(SizeOf(bmp), int64_t(1078 + ((w + 3) & ~3) * h));
    QVERIFY(kit.Shared().Modified.load());
    QCOMPARE(kit.Shared().CurrentFile, std::string("/doc/name.mnd"));
    QCOMPARE(kit.Shared().DocFileSize, int64_t(1234));
    QCOMPARE(kit.Shared().SavePath, kit.Dir.path().toStdString() + "/");

    // While the window computes, the command says so and asks for no file.
    MakeSlow(c);
    c->FormRegen();
    QVERIFY(c->Doc.WorkerActive.load());
    const size_t dialogs = kit.Scripted.Dialogs.size();
    kit.Frame->SaveBitmap1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(1));
    QCOMPARE(kit.Scripted.Messages[0].Caption, QString("Save Bitmap"));
    QVERIFY(kit.Scripted.Messages[0].Text.contains("wait"));
    QCOMPARE(kit.Scripted.Dialogs.size(), dialogs);
    kit.Frame->close(); // stops the worker
}

void FrameTest::failedSaveKeepsTheOldFile() {
    TAppKit kit;
    kit.Start();
    // A folder where the file would go: the rename fails, the folder stays.
    const QString target = kit.Dir.path() + "/occupied.mnd";
    QVERIFY(QDir().mkpath(target + "/inside"));
    kit.Shared().Modified.store(true);
    kit.Scripted.Files.push_back(target);
    kit.Frame->SaveAs1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(1));
    QVERIFY(kit.Scripted.Messages[0].Text.contains("occupied.mnd"));
    QVERIFY(QFileInfo(target + "/inside").isDir());
    QVERIFY(kit.Shared().Modified.load());

    // A read-only folder holding an older document: it stays as it was.
    const QString folder = kit.Dir.path() + "/readonly";
    QVERIFY(QDir().mkpath(folder));
    const QString old = folder + "/old.mnd";
    {
        QFile f(old);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old content");
    }
    ::chmod(folder.toLocal8Bit().constData(), 0555);
    const bool enforced = ::access(folder.toLocal8Bit().constData(), W_OK) != 0;
    if (enforced) {
        kit.Scripted.Files.push_back(old);
        kit.Frame->SaveAs1Click();
        QCOMPARE(kit.Scripted.Messages.size(), size_t(2));
        QVERIFY(kit.Scripted.Messages[1].Text.contains("old.mnd"));
        QCOMPARE(ReadAll(old), QByteArray("old content"));
        QVERIFY(kit.Shared().Modified.load());
    }
    ::chmod(folder.toLocal8Bit().constData(), 0755);
    if (!enforced) QSKIP("running with rights that ignore a read-only folder; the folder case ran");
}

void FrameTest::closeAllDuringAComputation() {
    TAppKit kit;
    kit.Start();
    TImageWindow* slow = kit.MainSetOfSize(200, 150);
    kit.Shared().NewClientWidth = 100;
    kit.Shared().NewClientHeight = 80;
    kit.Shared().NewDocument.store(true);
    TImageWindow* idle = kit.Frame->CreateChild();
    kit.WaitIdle();
    QCOMPARE(kit.Frame->Children().size(), 2);
    MakeSlow(slow);
    slow->FormRegen();
    QTRY_VERIFY(kit.Shared().Rendering.load());
    kit.Frame->KillChildren1Click();
    // Nothing closes at once; the computing window closes when it has stopped.
    QCOMPARE(kit.Frame->Children().size(), 2);
    QVERIFY(slow->Doc.AbortRequested.load());
    QTRY_COMPARE(kit.Frame->Children(), QList<TImageWindow*>({idle}));
    QVERIFY(!kit.Shared().Rendering.load());
    // The idle window's abort request is forgotten; it closes now.
    kit.Frame->KillChildren1Click();
    QCOMPARE(kit.Frame->Children().size(), 0);
    QVERIFY(!kit.Shared().WindowNumbers.InUse(1) && !kit.Shared().WindowNumbers.InUse(2));

    // Quitting during a computation stops and collects the worker before anything goes.
    TImageWindow* again = kit.MainSetOfSize(200, 150);
    MakeSlow(again);
    again->FormRegen();
    QTRY_VERIFY(kit.Shared().Rendering.load());
    kit.Shared().Modified.store(false);
    kit.Frame->close();
    QVERIFY(!again->Doc.Worker.joinable());
    QVERIFY(!kit.Shared().Rendering.load());
}

void FrameTest::abortedMainSetEndsTheNewDocumentState() {
    TAppKit kit;
    kit.Start();
    TImageWindow* main = nullptr;
    {
        // The new Main Set waits for the lock while the test makes it slow.
        std::lock_guard hold(kit.Shared().RenderLock);
        kit.Frame->New1Click();
        main = kit.Frame->Children().front();
        QVERIFY(main->Doc.WorkerActive.load());
        main->Doc.Rec.Scale = 6;
        main->Doc.Rec.Depth = 32736;
    }
    QTRY_VERIFY(kit.Shared().Rendering.load());
    QVERIFY(kit.Shared().NewDocument.load());
    kit.Frame->KillChildren1Click();
    QTRY_COMPARE(kit.Frame->Children().size(), 0);
    QVERIFY(!kit.Shared().NewDocument.load());
    QVERIFY(kit.Shared().Modified.load()); // set by New, not changed by the abort
}

// Exit while a picture whose every row takes half a minute is being made: the frame asks the
// picture to stop and goes on handling events (nothing waits for the picture's thread), then
// closes once the picture has stopped, leaving no file.
void FrameTest::exitDuringAPictureClosesOnceItHasStopped() {
    TAppKit kit;
    kit.Start();
    MakeSlow(kit.Frame->Children().front());   // the view the picture takes; the image stays
    kit.Shared().RenderThreads = 3;
    const QString path = kit.Dir.path() + "/poster.png";
    // The folder's files but the settings (written at the close).
    const auto files = [&] {
        QStringList names = QDir(kit.Dir.path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll("settings.ini");
        return names;
    };
    const QStringList filesBefore = files();
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TPictureDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->File->setText(path);
        dialog->Custom->setChecked(true);
        dialog->Linked->setChecked(false);
        dialog->CustomWidth->setValue(MaxPictureSide);
        dialog->CustomHeight->setValue(2);
        dialog->Smoothing->setCurrentIndex(MaxPictureSamples - 1);
        dialog->accept();
    });
    const double cpuBefore = ProcessCpuSeconds();
    kit.Frame->SavePicture1Click();
    QPointer<TPictureProgress> picture = kit.Frame->Picture();
    QVERIFY(picture && picture->Running());
    // Rows under way: a second of work is far past the setup and far short of a row.
    QTRY_VERIFY(ProcessCpuSeconds() - cpuBefore >= 1.0);
    QVERIFY(picture->Running());

    QSignalSpy closed(kit.Frame.get(), &TFrameWindow::Closed);
    bool pictureEndedFirst = false;
    connect(kit.Frame.get(), &TFrameWindow::Closed, kit.Frame.get(),
            [&] { pictureEndedFirst = !picture || !picture->Running(); });
    kit.Shared().Modified.store(false);
    kit.Scripted.Answers.push_back(TAnswer::Yes);   // "Stop it and exit?"
    const size_t asked = kit.Scripted.Messages.size();
    kit.Frame->close();
    QCOMPARE(kit.Scripted.Messages.back().Text, QString("A picture is being made. Stop it and exit?"));
    // Back at once, the frame still open while the picture stops; events go on.
    QCOMPARE(closed.count(), 0);
    bool handled = false, openWhenHandled = false;
    QTimer::singleShot(0, kit.Frame.get(), [&] {
        handled = true;
        openWhenHandled = closed.count() == 0;
    });
    QTRY_VERIFY(handled);
    QVERIFY(openWhenHandled);
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(pictureEndedFirst);
    QCOMPARE(kit.Scripted.Messages.size(), asked + 1);   // asked once
    QCOMPARE(files(), filesBefore);   // neither the picture nor its temporary file
}

void FrameTest::windowMenuListsAndActivates() {
    TAppKit kit;
    kit.Start();
    TImageWindow* main = kit.Frame->Children().front();
    TImageWindow* zoom = kit.ZoomIn(main);
    QTRY_VERIFY(zoom->SubWindow()->windowTitle().startsWith("#2  @"));
    emit kit.Frame->Window1->aboutToShow();
    QStringList items;
    QAction* mainItem = nullptr;
    for (QAction* a : kit.Frame->Window1->actions()) {
        if (a->isSeparator()) continue;
        items << a->text();
        if (a->text().endsWith("Main Set")) mainItem = a;
    }
    QCOMPARE(items.mid(0, 2), QStringList({"&Arrange Icons", "Close All"}));
    QCOMPARE(items.size(), 4);
    QVERIFY(items[3].contains(zoom->SubWindow()->windowTitle()));
    QVERIFY(mainItem);
    mainItem->trigger();
    QCOMPARE(kit.Active(), main);
    // The Edit menu of the active window is the one in the bar.
    QVERIFY(kit.Frame->menuBar()->actions().contains(main->EditMenu()->menuAction()));
    QVERIFY(!kit.Frame->menuBar()->actions().contains(zoom->EditMenu()->menuAction()));
    // Arrange Icons lines the minimised windows up along the bottom.
    main->SubWindow()->showMinimized();
    zoom->SubWindow()->showMinimized();
    main->SubWindow()->move(300, 10);
    kit.Frame->ArrangeIcons1Click();
    const int bottom = kit.Frame->ClientSize().height();
    QCOMPARE(main->SubWindow()->geometry().bottom() + 1, bottom);
    QCOMPARE(zoom->SubWindow()->geometry().bottom() + 1, bottom);
    QCOMPARE(main->SubWindow()->x(), 0);
}

QTEST_MAIN(FrameTest)
#include "frame_test.moc"
