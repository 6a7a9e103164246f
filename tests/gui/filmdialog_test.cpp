// File ▸ Make Film…: the dialog's figures, a film made in the background into a folder,
// Cancel, Exit, and an output refused before any work.
#include "Accelerators.h"
#include "AppTestKit.h"

#include "ui/FilmDialog.h"
#include "ui/FilmProgress.h"
#include "ui/PictureDialog.h"
#include "ui/PictureProgress.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace {

using TStep = std::function<void(TFilmDialog*)>;

// Each time the film dialog is shown, the next step acts on it (from a timer: exec does not
// return until it is closed).
void DriveFilmDialogs(std::shared_ptr<std::vector<TStep>> steps, size_t next = 0) {
    if (next >= steps->size()) return;
    QTimer::singleShot(10, [steps, next] {
        auto* dialog = qobject_cast<TFilmDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            DriveFilmDialogs(steps, next);
            return;
        }
        (*steps)[next](dialog);
        DriveFilmDialogs(steps, next + 1);
    });
}

void DriveFilmDialogs(std::vector<TStep> steps) {
    DriveFilmDialogs(std::make_shared<std::vector<TStep>>(std::move(steps)));
}

// The folder's entries, hidden ones too, but the settings (written at the close).
QStringList Entries(const QString& dir) {
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll("settings.ini");
    return names;
}

QImage Rgb(const QString& path) { return QImage(path).convertToFormat(QImage::Format_RGB888); }

} // namespace

class FilmDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void dialogTellsTheFilmsFigures();
    void acceleratorsAreOneEach();
    void filmIntoAFolderEndsOnTheWindowsPicture();
    void cancelLeavesNothing_data();
    void cancelLeavesNothing();
    void exitDuringAFilmClosesOnceItHasStopped();
    void refusedOutputBringsTheDialogBack_data();
    void refusedOutputBringsTheDialogBack();
};

// A window of 201 x 151 pixels that took 3 s and whose image takes half a byte a pixel.
void FilmDialogTest::dialogTellsTheFilmsFigures() {
    const TPictureCosts costs{.BytesPerPixel = 0.5, .WindowPixels = 201.0 * 151, .Seconds = 3};
    TPictureCosts known = costs;
    auto estimate = [&known](const TPictureSize& s, int frames, TFilmOutput output) {
        return EstimateFilm(known, s, frames, output);
    };
    auto none = [](const QString&) { return QString(); };
    TFilmDialog dialog(nullptr, 201, 151, estimate, none, none, "film.mp4");
    // A video of the window's size: even sides, 10 s at 30 frames a second.
    QCOMPARE(dialog.Output(), TFilmOutput::Video);
    QCOMPARE(dialog.Size().Width, 200);
    QCOMPARE(dialog.Size().Height, 150);
    QCOMPARE(dialog.Frames(), 300);
    // 300 frames of 3 s * 30000 / 30351 pixels: 890 s; a tenth of 300 PNGs of 15 KB.
    QCOMPARE(dialog.Summary->text(),
             QString("200 x 150 pixels, 300 frames: 0:10 at 30 frames a second\n"
                     "Video about 450 KB, time about 15 min"));
    QVERIFY(dialog.Start->isEnabled());

    // PNG frames keep odd sides; twice the size is four times a frame's time.
    dialog.File->setText("frames/");
    dialog.Factor->setValue(2);
    dialog.Seconds->setValue(2.5);
    dialog.FramesPerSecond->setValue(24);
    dialog.Smoothing->setCurrentIndex(1);
    QCOMPARE(dialog.Out(), QString("frames/"));
    QCOMPARE(dialog.Size().Width, 402);
    QCOMPARE(dialog.Size().Height, 302);
    QCOMPARE(dialog.Size().Samples, 2);
    QCOMPARE(dialog.Frames(), 60);
    // 60 frames * 3 s * 4 (pixels) * 4 (samples) = 2880 s; 60 * 0.5 * 402 * 302 bytes.
    QCOMPARE(dialog.Summary->text(),
             QString("402 x 302 pixels, 60 frames: 0:03 at 24 frames a second\n"
                     "PNG frames about 3.6 MB, time about 48 min"));

    // A window whose time is not known gives the bound.
    known.Seconds = 0;
    dialog.Smoothing->setCurrentIndex(0);
    QVERIFY2(dialog.Summary->text().endsWith("time at most 4 min"), qPrintable(dialog.Summary->text()));

    // What cannot be made is said, and Start is off.
    struct TCase {
        QString Out;
        double Seconds;
        int Fps;
        QString Says;
        bool Startable;
    };
    const TCase cases[] = {
        {"film.avi", 10, 30, "A film goes into a .mp4 or .mkv video, or a folder ending in /.", false},
        {"", 10, 30, "Name a video (.mp4, .mkv) or a folder (ending in /).", false},
        {"film.mkv", 1, 1, "A film has 2 to 1000000 frames.", false},
        {"film.mkv", 2, 1, "Video about", true},
        {"film", 10, 30, "Video about", true},   // a bare name is a video
    };
    for (const TCase& c : cases) {
        dialog.File->setText(c.Out);
        dialog.Seconds->setValue(c.Seconds);
        dialog.FramesPerSecond->setValue(c.Fps);
        QVERIFY2(dialog.Summary->text().contains(c.Says), qPrintable(c.Out + ": " + dialog.Summary->text()));
        QCOMPARE(dialog.Start->isEnabled(), c.Startable);
    }
    QCOMPARE(dialog.Out(), QString("film.mp4"));
}

// Alt and a letter reaches one control of Make Film, never two.
void FilmDialogTest::acceleratorsAreOneEach() {
    auto none = [](const QString&) { return QString(); };
    TFilmDialog dialog(nullptr, 400, 300, {}, none, none, "film.mp4");
    const QMap<QChar, QStringList> owners = AcceleratorOwners(dialog);
    for (auto it = owners.begin(); it != owners.end(); ++it)
        QVERIFY2(it.value().size() == 1, qPrintable(it.value().join(" / ")));
    QVERIFY(owners.size() >= 9);
}

// A small film of a zoomed window into a new folder: every frame there, and the last one
// the very picture Save Picture makes of the window at that size.
void FilmDialogTest::filmIntoAFolderEndsOnTheWindowsPicture() {
    TAppKit kit;
    kit.Start();
    TImageWindow* main = kit.Frame->Children().front();
    TImageWindow* zoom = kit.ZoomIn(main);
    QVERIFY(zoom != main);
    const int w = zoom->Doc.Rec.ImageWidth, h = zoom->Doc.Rec.ImageHeight;
    const QString folder = kit.Dir.path() + "/frames/";
    emit kit.Frame->File1->aboutToShow();
    QVERIFY(kit.Frame->MakeFilm1->isEnabled());

    DriveFilmDialogs({[&](TFilmDialog* d) {
        d->File->setText(folder);
        d->Seconds->setValue(1);
        d->FramesPerSecond->setValue(5);
        QVERIFY(d->Summary->text().startsWith(QString("%1 x %2 pixels, 5 frames: 0:01").arg(w).arg(h)));
        d->accept();
    }});
    kit.Frame->MakeFilm1Click();
    QPointer<TFilmProgress> film = kit.Frame->Film();
    QVERIFY(film);
    QSignalSpy ended(film.data(), &TFilmProgress::Ended);
    QVERIFY(film->isVisible());
    // One at a time: a picture waits for the film.
    kit.Frame->SavePicture1Click();
    QVERIFY(!kit.Frame->Picture());
    QCOMPARE(kit.Scripted.Messages.back().Text,
             QString("A film is being made.\nPlease wait for it to finish, or cancel it."));
    QTRY_VERIFY(!film);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended[0][0].value<TPictureResult>(), TPictureResult::Done);
    QCOMPARE(Entries(folder), QStringList({"000000.png", "000001.png", "000002.png", "000003.png", "000004.png"}));

    const QString picture = kit.Dir.path() + "/window.png";
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TPictureDialog*>(QApplication::activeModalWidget());
        QVERIFY(d);
        d->File->setText(picture);
        d->Factor->setValue(1);
        d->accept();
    });
    kit.Frame->SavePicture1Click();
    QTRY_VERIFY(!kit.Frame->Picture());
    const QImage last = Rgb(folder + "000004.png"), window = Rgb(picture);
    QCOMPARE(last.size(), QSize(w, h));
    QVERIFY(last == window);
    QVERIFY(Rgb(folder + "000000.png") != window);   // the film starts elsewhere
}

void FilmDialogTest::cancelLeavesNothing_data() {
    QTest::addColumn<QString>("out");
    QTest::newRow("new folder") << "frames/";
    QTest::newRow("video") << "film.mkv";
}

// Cancel while a frame's rows are being computed: the film stops, and leaves neither a
// frame, a temporary file, a video, nor the folder it made.
void FilmDialogTest::cancelLeavesNothing() {
    QFETCH(QString, out);
    TAppKit kit;
    kit.Start();
    MakeSlow(kit.Frame->Children().front());   // the view the film takes; the image stays
    kit.Shared().RenderThreads = 3;
    const QStringList before = Entries(kit.Dir.path());
    DriveFilmDialogs({[&](TFilmDialog* d) {
        d->File->setText(kit.Dir.path() + "/" + out);
        d->Linked->setChecked(false);
        d->CustomWidth->setValue(4096);
        d->CustomHeight->setValue(64);
        d->Smoothing->setCurrentIndex(MaxPictureSamples - 1);
        d->accept();
    }});
    kit.Frame->MakeFilm1Click();
    QPointer<TFilmProgress> film = kit.Frame->Film();
    QVERIFY(film);
    QSignalSpy ended(film.data(), &TFilmProgress::Ended);
    QTRY_VERIFY(film->Computing());
    const size_t asked = kit.Scripted.Messages.size();
    film->CancelButton->click();
    QTRY_VERIFY(!film);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended[0][0].value<TPictureResult>(), TPictureResult::Cancelled);
    QCOMPARE(kit.Scripted.Messages.size(), asked);   // a cancel is no failure
    QCOMPARE(Entries(kit.Dir.path()), before);
}

// Exit while a film is being made: asked once, the film stops, then the frame closes.
void FilmDialogTest::exitDuringAFilmClosesOnceItHasStopped() {
    TAppKit kit;
    kit.Start();
    MakeSlow(kit.Frame->Children().front());
    kit.Shared().RenderThreads = 3;
    const QStringList before = Entries(kit.Dir.path());
    DriveFilmDialogs({[&](TFilmDialog* d) {
        d->File->setText(kit.Dir.path() + "/film.mp4");
        d->Linked->setChecked(false);
        d->CustomWidth->setValue(4096);
        d->CustomHeight->setValue(64);
        d->Smoothing->setCurrentIndex(MaxPictureSamples - 1);
        d->accept();
    }});
    kit.Frame->MakeFilm1Click();
    QPointer<TFilmProgress> film = kit.Frame->Film();
    QVERIFY(film);
    QTRY_VERIFY(film->Computing());
    QSignalSpy closed(kit.Frame.get(), &TFrameWindow::Closed);
    bool filmEndedFirst = false;
    connect(kit.Frame.get(), &TFrameWindow::Closed, kit.Frame.get(),
            [&] { filmEndedFirst = !film || !film->Running(); });
    kit.Shared().Modified.store(false);
    kit.Scripted.Answers.push_back(TAnswer::Yes);
    const size_t asked = kit.Scripted.Messages.size();
    kit.Frame->close();
    QCOMPARE(kit.Scripted.Messages.back().Text, QString("A film is being made. Stop it and exit?"));
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(filmEndedFirst);
    QCOMPARE(kit.Scripted.Messages.size(), asked + 1);
    QCOMPARE(Entries(kit.Dir.path()), before);
}

void FilmDialogTest::refusedOutputBringsTheDialogBack_data() {
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("says");
    QTest::newRow("a file, not a folder") << "plain/" << "it is not a folder";
    QTest::newRow("video in a missing folder") << "none/film.mp4" << "Cannot create a file in the folder";
    QTest::newRow("folder in a missing folder") << "none/frames/" << "Cannot make the folder";
}

// The output is looked at before any frame: the message names what is wrong, and the
// dialog comes back with the choices made.
void FilmDialogTest::refusedOutputBringsTheDialogBack() {
    QFETCH(QString, out);
    QFETCH(QString, says);
    TAppKit kit;
    kit.Start();
    {
        QFile plain(kit.Dir.path() + "/plain");
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    const QStringList before = Entries(kit.Dir.path());
    const QString path = kit.Dir.path() + "/" + out;
    QString shownAgain;
    int secondsAgain = 0;
    DriveFilmDialogs({[&](TFilmDialog* d) {
                          d->File->setText(path);
                          d->Seconds->setValue(4);
                          d->accept();
                      },
                      [&](TFilmDialog* d) {
                          shownAgain = d->File->text();
                          secondsAgain = int(d->Seconds->value());
                          d->reject();
                      }});
    const size_t asked = kit.Scripted.Messages.size();
    kit.Frame->MakeFilm1Click();
    QVERIFY(!kit.Frame->Film());
    QCOMPARE(kit.Scripted.Messages.size(), asked + 1);
    const TMessage& m = kit.Scripted.Messages.back();
    QCOMPARE(m.Caption, QString("Make Film Failed"));
    QVERIFY2(m.Text.contains(says) && m.Text.endsWith("Nothing was written."), qPrintable(m.Text));
    QCOMPARE(shownAgain, path);
    QCOMPARE(secondsAgain, 4);
    QCOMPARE(Entries(kit.Dir.path()), before);
}

QTEST_MAIN(FilmDialogTest)
#include "filmdialog_test.moc"
