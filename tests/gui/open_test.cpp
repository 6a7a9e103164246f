// Open and New through the real frame: files that are refused whole or in part, and the
// document that was there while a computation ran.
#include "AppTestKit.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A record with the magic number and fields in range, condensed, of the given size.
QByteArray CondensedRecord(int width, int height, int number = 7, QPoint place = {}) {
    TViewRecord rec{};
    SetNewDocumentDefaults(rec);
    rec.Magic = RecordMagic;
    rec.ImageWidth = int16_t(width);
    rec.ImageHeight = int16_t(height);
    rec.WindowNumber = int16_t(number);
    rec.WinLeft = int16_t(place.x());
    rec.WinTop = int16_t(place.y());
    rec.Scale = 1;
    rec.ColorCount = 40;
    rec.Condensed = 1;
    rec.Title.Set("#7  @big");
    return QByteArray(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// The document of the frame as it stands, in one file.
QByteArray SaveAs(TAppKit& kit, const QString& name) {
    const QString path = kit.Dir.path() + "/" + name;
    kit.Scripted.Files.push_back(path);
    kit.Frame->SaveAs1Click();
    return ReadAll(path);
}

// Two windows (the Main Set and a zoom of it), both computed: work in progress.
QList<TImageWindow*> TwoWindows(TAppKit& kit) {
    kit.ZoomIn(kit.Frame->Children().front());
    return kit.Frame->Children();
}

} // namespace

class OpenTest : public QObject {
    Q_OBJECT
  private slots:
    void aFileThatIsNoDocumentLeavesEveryWindow_data();
    void aFileThatIsNoDocumentLeavesEveryWindow();
    void aFileNotReadWholeIsNotTheCurrentFile_data();
    void aFileNotReadWholeIsNotTheCurrentFile();
    void newAndOpenDuringAComputationLeaveNothingOfTheOldDocument_data();
    void newAndOpenDuringAComputationLeaveNothingOfTheOldDocument();
    void theOptionIsOnOnlyWhenEveryEntryIsCondensed_data();
    void theOptionIsOnOnlyWhenEveryEntryIsCondensed();
    void windowsBeyondTheFrameAreMovedIn();
};

void OpenTest::aFileThatIsNoDocumentLeavesEveryWindow_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<QString>("message");
    QTest::newRow("foreign file") << QByteArray(5000, 'x') << false
                                  << "File type Not Recognized!";
    QTest::newRow("one byte") << QByteArray(1, '\x23') << false << "File type Not Recognized!";
    QTest::newRow("empty") << QByteArray() << false << "File type Not Recognized!";
    QTest::newRow("a record one byte short")
        << CondensedRecord(100, 80).left(4095) << false << "File type Not Recognized!";
    QTest::newRow("named pipe") << QByteArray() << true << "it is a named pipe, not a file";
    QTest::newRow("first window too large")
        << CondensedRecord(16384, 16384) << false
        << "window #7 has an image of 16384 x 16384 pixels, which needs 1537 MB";
}

// The question comes first (the user agrees to abandon the work), then the file is looked
// at: when it is not a document, every window stays as it was, and the work with it.
void OpenTest::aFileThatIsNoDocumentLeavesEveryWindow() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, pipe);
    QFETCH(QString, message);
    TAppKit kit;
    kit.Start();
    const QList<TImageWindow*> before = TwoWindows(kit);
    QCOMPARE(before.size(), 2);
    QVERIFY(kit.Shared().Modified.load());
    const QString named = kit.Dir.path() + "/kept.mnd";
    kit.Scripted.Files.push_back(named);
    kit.Frame->SaveAs1Click();
    kit.Shared().Modified.store(true);

    const QString path = kit.Dir.path() + "/other.mnd";
    if (pipe)
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0644), 0);
    else
        WriteAll(path, bytes);
    kit.Scripted.Answers.push_back(TAnswer::Yes);
    kit.Scripted.Files.push_back(path);
    kit.Frame->Open1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(2));
    QCOMPARE(kit.Scripted.Messages[0].Caption, QString("Open Requested"));
    const TMessage& refusal = kit.Scripted.Messages[1];
    QVERIFY2(refusal.Text.contains(message), qPrintable(refusal.Text));
    QCOMPARE(refusal.Caption, QString("Unable to Recover Data"));
    QCOMPARE(kit.Frame->Children(), before);
    for (TImageWindow* c : before)
        QVERIFY(c->HasImage() && c->HasNumber());
    QCOMPARE(kit.Shared().CurrentFile, named.toStdString());
    QVERIFY(kit.Shared().Modified.load());
    QVERIFY(!kit.Shared().OpeningFile);
}

void OpenTest::aFileNotReadWholeIsNotTheCurrentFile_data() {
    QTest::addColumn<int>("damage");
    QTest::newRow("a later entry of another kind") << 0;
    QTest::newRow("a later entry cut short") << 1;
    QTest::newRow("a later entry too large") << 2;
}

// Save would write what was read over the whole file: it waits until Save As names one.
void OpenTest::aFileNotReadWholeIsNotTheCurrentFile() {
    QFETCH(int, damage);
    TAppKit kit;
    kit.Start();
    const QByteArray one = SaveAs(kit, "one.mnd");
    QByteArray bytes = one;
    if (damage == 0) bytes += QByteArray(4096, '\0');
    if (damage == 1) bytes += one.left(4096 + 100);
    if (damage == 2) bytes += CondensedRecord(16384, 16384);
    const QString path = kit.Dir.path() + "/partly.mnd";
    WriteAll(path, bytes);
    kit.Scripted.Files.push_back(path);
    kit.Frame->Open1Click();
    QCOMPARE(kit.Scripted.Messages.size(), size_t(1));
    QVERIFY(!kit.Frame->Children().isEmpty());
    QCOMPARE(kit.Shared().CurrentFile, std::string());
    kit.Frame->File1Click();
    QVERIFY(!kit.Frame->Save1->isEnabled());
    QVERIFY(kit.Frame->SaveAs1->isEnabled());
    kit.Frame->Save1Click();
    QCOMPARE(ReadAll(path), bytes);
    // Save As names the document; Save works from then on.
    const QString again = kit.Dir.path() + "/again.mnd";
    kit.Scripted.Files.push_back(again);
    kit.Frame->SaveAs1Click();
    kit.Frame->File1Click();
    QVERIFY(kit.Frame->Save1->isEnabled());
    QCOMPARE(ReadAll(again), one);
    QCOMPARE(ReadAll(path), bytes);
}

void OpenTest::newAndOpenDuringAComputationLeaveNothingOfTheOldDocument_data() {
    QTest::addColumn<bool>("open");
    QTest::newRow("new") << false;
    QTest::newRow("open") << true;
}

// One window computes, another waits for the lock, a third is idle. Once the user lets the
// work go, all of them stop and close before the new document's first window comes.
void OpenTest::newAndOpenDuringAComputationLeaveNothingOfTheOldDocument() {
    QFETCH(bool, open);
    TAppKit kit;
    kit.Start();
    const QByteArray doc = SaveAs(kit, "doc.mnd");
    TImageWindow* waiting = kit.MainSetOfSize(120, 90);
    kit.Shared().NewClientWidth = 100;
    kit.Shared().NewClientHeight = 80;
    kit.Shared().NewDocument.store(true);
    TImageWindow* idle = kit.Frame->CreateChild();
    kit.WaitIdle();
    TImageWindow* slow = kit.StartSlowChild();
    QVERIFY(slow);
    waiting->FormRegen();
    QVERIFY(waiting->Doc.WorkerActive.load() && !waiting->Doc.Computing.load());
    kit.Shared().Modified.store(true);
    const QList<QPointer<TImageWindow>> old = {idle, waiting, slow};

    if (open) {
        kit.Scripted.Answers.push_back(TAnswer::Yes);
        kit.Scripted.Files.push_back(kit.Dir.path() + "/doc.mnd");
        kit.Frame->Open1Click();
    } else {
        kit.Scripted.Answers.push_back(TAnswer::Ok);
        kit.Frame->New1Click();
    }
    QCOMPARE(kit.Scripted.Messages.size(), size_t(1));
    // Only the new document's window, at once.
    const QList<TImageWindow*> now = kit.Frame->Children();
    QCOMPARE(now.size(), 1);
    for (const auto& w : old)
        QVERIFY(!w || !now.contains(w.data()));
    QTRY_VERIFY(std::all_of(old.begin(), old.end(), [](const auto& w) { return w.isNull(); }));
    kit.WaitIdle();
    QCOMPARE(kit.Frame->Children().size(), 1);
    TImageWindow* fresh = kit.Frame->Children().front();
    QVERIFY(fresh->HasImage());
    QCOMPARE(int(fresh->Doc.Rec.WindowNumber), 1);
    QVERIFY(!kit.Shared().WindowNumbers.InUse(2));
    // A fresh Main Set alone, or a file just opened, is no work in progress.
    QVERIFY(!kit.Shared().Modified.load());
    QVERIFY(!kit.Shared().NewDocument.load());
    const QByteArray saved = SaveAs(kit, "after.mnd");
    if (open)
        QCOMPARE(saved, doc);
    else
        QCOMPARE(qsizetype(saved.size()), qsizetype(4096 + 16384 * fresh->Doc.Chain.BlockCount()));
}

void OpenTest::theOptionIsOnOnlyWhenEveryEntryIsCondensed_data() {
    QTest::addColumn<QString>("entries"); // F full, C condensed, in file order
    QTest::addColumn<bool>("on");
    QTest::newRow("full, condensed") << "FC" << false;
    QTest::newRow("condensed, full") << "CF" << false;
    QTest::newRow("condensed, condensed") << "CC" << true;
    QTest::newRow("full, full") << "FF" << false;
}

// A window computing at saving is written condensed beside full ones; reading such a file
// must not turn the option on, or every later save would drop all images.
void OpenTest::theOptionIsOnOnlyWhenEveryEntryIsCondensed() {
    QFETCH(QString, entries);
    QFETCH(bool, on);
    TAppKit kit;
    kit.Start();
    const QByteArray full = SaveAs(kit, "full.mnd");
    kit.Frame->CondFile->trigger();
    const QByteArray condensed = SaveAs(kit, "condensed.mnd");
    QCOMPARE(condensed.size(), 4096);
    QByteArray bytes;
    for (QChar e : entries)
        bytes += e == 'F' ? full : condensed;
    const QString path = kit.Dir.path() + "/mixed.mnd";
    WriteAll(path, bytes);
    // The option starts the other way round.
    kit.Shared().BriefFiles = !on;
    kit.Frame->ShowCondFileMark();
    kit.Scripted.Files.push_back(path);
    kit.Frame->Open1Click();
    QVERIFY(kit.Scripted.Messages.empty());
    QCOMPARE(kit.Frame->Children().size(), 2);
    QCOMPARE(kit.Shared().BriefFiles, on);
    QCOMPARE(kit.Frame->CondFile->isChecked(), on);
    // The settings Open writes hold the option as the file left it.
    const auto key = TSettingsStore(kit.SettingsPath).OpenKey(SettingsKey);
    QVERIFY(key && key->count("BriefFiles"));
    QCOMPARE(std::get<int32_t>(key->at("BriefFiles")), on ? 1 : 0);
    kit.WaitIdle();
}

// A document saved on a larger screen (or at a smaller ratio): a window that would not lie
// inside the client area is moved in as far as needed, one that fits keeps its place.
void OpenTest::windowsBeyondTheFrameAreMovedIn() {
    TAppKit kit;
    kit.Start();
    const QSize area = kit.Frame->MdiArea()->viewport()->size();
    struct TCase {
        const char* name;
        QPoint stored;
        bool fits;
    };
    const TCase cases[] = {
        {"inside", QPoint(20, 30), true},
        {"right and below", QPoint(area.width() - 40, area.height() + 300), false},
        {"wholly outside", QPoint(30000, 30000), false},
        {"above and left", QPoint(-50, -20), false},
        {"in the far corner", QPoint(area.width() - 200, area.height() - 160), true},
    };
    QByteArray bytes;
    int number = 3;
    for (const TCase& c : cases) bytes += CondensedRecord(120, 90, number++, c.stored);
    const QString path = kit.Dir.path() + "/larger.mnd";
    WriteAll(path, bytes);
    kit.Scripted.Files.push_back(path);
    kit.Frame->Open1Click();
    QVERIFY(kit.Scripted.Messages.empty());
    const QList<TImageWindow*> children = kit.Frame->Children();
    QCOMPARE(children.size(), qsizetype(std::size(cases)));
    for (TImageWindow* child : children) {
        const TCase& c = cases[child->Doc.Rec.WindowNumber - 3];
        const QRect placed = child->SubWindow()->geometry();
        QVERIFY2(QRect(QPoint(0, 0), area).contains(placed), c.name);
        if (c.fits) {
            QVERIFY2(placed.topLeft() == c.stored, c.name);
        } else {
            // Moved no further than needed: the stored place on an axis it fits along.
            const QPoint moved(std::clamp(c.stored.x(), 0, area.width() - placed.width()),
                               std::clamp(c.stored.y(), 0, area.height() - placed.height()));
            QVERIFY2(placed.topLeft() == moved, c.name);
        }
    }
}

QTEST_MAIN(OpenTest)
#include "open_test.moc"
