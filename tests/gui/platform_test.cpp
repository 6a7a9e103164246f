// Prompts, the help viewer, the cursors and pointer placement.
#include "platform/Cursors.h"
#include "platform/HelpViewer.h"
#include "platform/Prompts.h"

#include <QApplication>
#include <QBitmap>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Runs `answer` on the first modal widget that shows up.
void WhenModal(std::function<void(QWidget*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            answer(w);
        }
    });
    timer->start();
}

} // namespace

class TPlatformTest : public QObject {
    Q_OBJECT
  private slots:
    void ScriptedPromptsRecordAndAnswer();
    void FilterConversion();
    void RealMessageBox_data();
    void RealMessageBox();
    void RealSaveDialogAddsSuffix();
    void SaveDialogRefusesMissingFolder();
    void HelpMissingFileIsReported();
    void HelpShowsAndQuits();
    void CursorTable();
    void PointerPlacement();
};

void TPlatformTest::ScriptedPromptsRecordAndAnswer() {
    TScriptedPrompts scripted;
    SetPrompts(&scripted);
    TMessage q{"Abandon Your Work in Progress?", "Open Requested", TButtons::YesNo, TIcon::Question,
               true};
    scripted.Answers = {TAnswer::No};
    QCOMPARE(Prompts().Ask(nullptr, q), TAnswer::No);
    // Empty queue: the first button.
    QCOMPARE(Prompts().Ask(nullptr, q), TAnswer::Yes);
    q.Buttons = TButtons::OkCancel;
    QCOMPARE(Prompts().Ask(nullptr, q), TAnswer::Ok);
    QCOMPARE(int(scripted.Messages.size()), 3);
    QCOMPARE(scripted.Messages[0].Text, QString("Abandon Your Work in Progress?"));
    QCOMPARE(scripted.Messages[0].Caption, QString("Open Requested"));
    QVERIFY(scripted.Messages[0].TaskModal);
    QCOMPARE(scripted.Messages[2].Buttons, TButtons::OkCancel);

    TFileDialog d;
    d.Filter = "Mandelbrot files|*.mnd";
    d.DefaultExt = "mnd";
    scripted.Files = {QString("/tmp/a.mnd"), std::nullopt};
    QCOMPARE(Prompts().ChooseFile(nullptr, d), std::optional<QString>("/tmp/a.mnd"));
    QCOMPARE(Prompts().ChooseFile(nullptr, d), std::optional<QString>());
    QCOMPARE(Prompts().ChooseFile(nullptr, d), std::optional<QString>()); // queue empty
    QCOMPARE(int(scripted.Dialogs.size()), 3);
    QCOMPARE(scripted.Dialogs[0].DefaultExt, QString("mnd"));
    SetPrompts(nullptr);
    QVERIFY(dynamic_cast<TQtPrompts*>(&Prompts()));
}

void TPlatformTest::FilterConversion() {
    QCOMPARE(QtFilter("Mandelbrot files|*.mnd"), QString("Mandelbrot files (*.mnd)"));
    QCOMPARE(QtFilter("Bitmap files|*.bmp"), QString("Bitmap files (*.bmp)"));
    QCOMPARE(QtFilter("Images|*.bmp;*.dib|All|*.*"), QString("Images (*.bmp *.dib);;All (*.*)"));
}

void TPlatformTest::RealMessageBox_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("press"); // QMessageBox::StandardButton, or 0 for Escape
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("buttonCount");
    QTest::newRow("ok cancel, no icon, OK") << int(TButtons::OkCancel) << int(TIcon::None)
                                            << int(QMessageBox::Ok) << int(TAnswer::Ok) << 2;
    QTest::newRow("ok cancel, escape")
        << int(TButtons::OkCancel) << int(TIcon::None) << 0 << int(TAnswer::Cancel) << 2;
    QTest::newRow("yes no, question, No") << int(TButtons::YesNo) << int(TIcon::Question)
                                          << int(QMessageBox::No) << int(TAnswer::No) << 2;
    QTest::newRow("yes no cancel, Cancel") << int(TButtons::YesNoCancel) << int(TIcon::Question)
                                           << int(QMessageBox::Cancel) << int(TAnswer::Cancel) << 3;
    QTest::newRow("yes no cancel, Yes") << int(TButtons::YesNoCancel) << int(TIcon::Question)
                                        << int(QMessageBox::Yes) << int(TAnswer::Yes) << 3;
}

void TPlatformTest::RealMessageBox() {
    QFETCH(int, buttons);
    QFETCH(int, icon);
    QFETCH(int, press);
    QFETCH(int, answer);
    QFETCH(int, buttonCount);
    QString seenText, seenTitle;
    int seenIcon = -1, seenButtons = 0;
    Qt::WindowModality modality = Qt::NonModal;
    WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return;
        seenText = box->text();
        seenTitle = box->windowTitle();
        seenIcon = box->icon();
        seenButtons = int(box->buttons().size());
        modality = box->windowModality();
        if (press == 0)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(QMessageBox::StandardButton(press))->click();
    });
    TQtPrompts prompts;
    const TAnswer got = prompts.Ask(nullptr, {"Save Your Work in Progress?", "Program Ending",
                                              TButtons(buttons), TIcon(icon), true});
    QCOMPARE(int(got), answer);
    QCOMPARE(seenText, QString("Save Your Work in Progress?"));
    QCOMPARE(seenTitle, QString("Program Ending"));
    QCOMPARE(seenIcon,
             int(TIcon(icon) == TIcon::None ? QMessageBox::NoIcon : QMessageBox::Question));
    QCOMPARE(seenButtons, buttonCount);
    QCOMPARE(modality, Qt::ApplicationModal);
}

void TPlatformTest::RealSaveDialogAddsSuffix() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString filter, directory;
    WhenModal([&](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        if (!dlg) return;
        filter = dlg->nameFilters().join(";;");
        directory = dlg->directory().absolutePath();
        dlg->findChild<QLineEdit*>("fileNameEdit")->setText("deep");
        static_cast<QDialog*>(dlg)->accept();
    });
    TFileDialog d;
    d.Save = true;
    d.Filter = "Mandelbrot files|*.mnd";
    d.DefaultExt = "mnd";
    d.InitialDir = dir.path();
    const auto chosen = TQtPrompts().ChooseFile(nullptr, d);
    QVERIFY(chosen);
    QCOMPARE(*chosen, QDir(dir.path()).filePath("deep.mnd"));
    QCOMPARE(filter, QString("Mandelbrot files (*.mnd)"));
    QCOMPARE(directory, QDir(dir.path()).absolutePath());
}

void TPlatformTest::SaveDialogRefusesMissingFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    bool stayedOpen = false, warned = false;
    WhenModal([&](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        if (!dlg) return;
        // The refusal is a warning box on top of the dialog; dismiss it, then cancel.
        WhenModal([&, dlg](QWidget* warning) {
            warned = qobject_cast<QMessageBox*>(warning) != nullptr;
            if (auto* box = qobject_cast<QMessageBox*>(warning)) box->accept();
            QTimer::singleShot(0, dlg, [&, dlg] {
                stayedOpen = dlg->isVisible();
                dlg->reject();
            });
        });
        dlg->findChild<QLineEdit*>("fileNameEdit")->setText(dir.path() + "/missing/x.bmp");
        QTimer::singleShot(0, dlg, [dlg] { static_cast<QDialog*>(dlg)->accept(); });
    });
    TFileDialog d;
    d.Save = true;
    d.Filter = "Bitmap files|*.bmp";
    d.DefaultExt = "bmp";
    d.InitialDir = dir.path();
    d.PathMustExist = true;
    const auto chosen = TQtPrompts().ChooseFile(nullptr, d);
    QVERIFY(!chosen);
    QVERIFY(warned);
    QVERIFY(stayedOpen);
}

void TPlatformTest::HelpMissingFileIsReported() {
    TScriptedPrompts scripted;
    SetPrompts(&scripted);
    THelpViewer& help = THelpViewer::Instance();
    help.SetHelpFile("NoSuchHelp.hlp");
    QVERIFY(!help.ShowContents(nullptr));
    SetPrompts(nullptr);
    QCOMPARE(int(scripted.Messages.size()), 1);
    QVERIFY(scripted.Messages[0].Text.contains(
        QDir(QCoreApplication::applicationDirPath()).filePath("NoSuchHelp.hlp")));
    QVERIFY(!help.IsShowing());
    help.SetHelpFile("Zolva.hlp");
}

void TPlatformTest::HelpShowsAndQuits() {
    const QString name = "platform_test_help.hlp";
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("Zolva help\nF3  New Color\n");
    f.close();
    THelpViewer& help = THelpViewer::Instance();
    help.SetHelpFile(name);
    QCOMPARE(help.HelpFilePath(), path);
    QVERIFY(help.ShowContents(nullptr));
    QVERIFY(help.IsShowing());
    QTextBrowser* w = help.HelpWindow();
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QString("Zolva Help"));
    QVERIFY(w->isReadOnly());
    QVERIFY(w->toPlainText().contains("F3  New Color"));
    // Escape and Ctrl+W close it; it shows again on the next request.
    for (const QKeyCombination key : {QKeyCombination(Qt::Key_Escape),
                                      QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
        QVERIFY(help.ShowContents(nullptr));
        QVERIFY(QTest::qWaitForWindowExposed(w, 180000));
        QTest::keyClick(w, key.key(), key.keyboardModifiers());
        QVERIFY2(!help.IsShowing(), qPrintable(QKeySequence(key).toString()));
        QCOMPARE(help.HelpWindow(), w);
    }
    QVERIFY(help.ShowContents(nullptr));
    QVERIFY(help.IsShowing());
    help.Quit();
    QVERIFY(!help.IsShowing());
    QVERIFY(!help.HelpWindow());
    help.Quit(); // twice is harmless
    help.SetHelpFile("Zolva.hlp");
    QFile::remove(path);
}

void TPlatformTest::CursorTable() {
    const auto& c = Cursors();
    QCOMPARE(c[0].shape(), Qt::SizeAllCursor);
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(c[i].shape(), Qt::SizeFDiagCursor);
    QCOMPARE(c[7].shape(), Qt::UpArrowCursor);
    for (int i : {5, 6}) {
        QCOMPARE(c[i].shape(), Qt::BitmapCursor);
        QCOMPARE(c[i].hotSpot(), QPoint(16, 16));
    }
    // Black outline (bit set, mask set) around white (bit clear, mask set); the rest
    // transparent, the centre included.
    const QImage bits = c[5].bitmap().toImage(), mask = c[5].mask().toImage();
    QCOMPARE(bits.size(), QSize(32, 32));
    auto opaque = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < 32 && y < 32 && mask.pixel(x, y) == qRgb(0, 0, 0);
    };
    auto black = [&](int x, int y) { return bits.pixel(x, y) == qRgb(0, 0, 0); };
    int white = 0, outline = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            if (!opaque(x, y)) continue;
            if (black(x, y)) {
                ++outline;
                continue;
            }
            ++white;
            for (int d = -1; d <= 1; d += 2) {
                QVERIFY(opaque(x + d, y));
                QVERIFY(opaque(x, y + d));
            }
        }
    QVERIFY(white > 100);
    QVERIFY(outline > 50);
    QVERIFY(!opaque(16, 16));
    QVERIFY(!opaque(0, 0) && !opaque(31, 31));
}

void TPlatformTest::PointerPlacement() {
    QWidget w;
    w.setGeometry(100, 120, 200, 150);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QList<QPoint> seen;
    PointerPlacementHook = [&](QWidget* widget, QPoint p) {
        QCOMPARE(widget, &w);
        seen << p;
    };
    const QPoint before = QCursor::pos();
    PlacePointer(&w, QPoint(10, 20));
    QCOMPARE(seen, QList<QPoint>{QPoint(10, 20)});
    QCOMPARE(QCursor::pos(), before);
    PointerPlacementHook = nullptr;
    PlacePointer(&w, QPoint(30, 40));
    QCOMPARE(QCursor::pos(), w.mapToGlobal(QPoint(30, 40)));
}

QTEST_MAIN(TPlatformTest)
#include "platform_test.moc"
