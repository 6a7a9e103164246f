// A long session: many small windows made, generated, regenerated, recoloured with every
// colour command and closed, then the exit. Nothing may pile up: the thread count comes back,
// the resident memory stays within a bound once warm, and (in the sanitizer run)
// LeakSanitizer finds nothing at the exit.
#include "AppTestKit.h"

#include <QDir>
#include <QMdiSubWindow>

#include <fstream>
#include <unistd.h>

// Under AddressSanitizer freed memory waits in a quarantine before reuse; a small one keeps
// the resident size a measure of what the program holds. (Unused in other builds.)
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=1"; }

namespace {

int ThreadCount() {
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The colour commands of the keys (F3 to F8, then the letter keys), and a repaint.
const int ColourKeys[] = {0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
                          'B', 'G', 'O', 'R', 'S', 'T', 'X', 0x7A};

}  // namespace

class LongSessionTest : public QObject {
    Q_OBJECT

    // Faster than the kit's polling: the computations here take a few milliseconds.
    static bool WaitIdle(TAppKit& kit) {
        for (int i = 0; i < 30000 && !kit.Idle(); ++i) QTest::qWait(1);
        return kit.Idle();
    }

    // One round: a Main Set, every colour command, a zoom, its regeneration, its close.
    // Three computations.
    static void Round(TAppKit& kit, int round) {
        TChild* main = kit.MainSetOfSize(48 + round % 5, 36 + round % 3);
        QVERIFY(main && WaitIdle(kit));
        for (int key : ColourKeys) main->FormKeyDown(key);
        main->FormKeyDown(0x78);   // F9: the reticle, then F2: generate
        main->FormKeyDown(0x71);
        QVERIFY(WaitIdle(kit));
        QCOMPARE(kit.Frame->Children().size(), 2);
        TChild* zoom = kit.Frame->Children().first() == main ? kit.Frame->Children().last()
                                                             : kit.Frame->Children().first();
        QVERIFY(zoom != main);
        QVERIFY(zoom->HasImage());
        for (int key : ColourKeys) zoom->FormKeyDown(key);
        zoom->FormKeyDown(0x7B);   // F12: regenerate
        QVERIFY(WaitIdle(kit));
        QVERIFY(zoom->HasImage());
        zoom->SubWindow()->close();
        QTRY_COMPARE(kit.Frame->Children().size(), 1);
    }

private slots:
    void hundredsOfComputationsLeaveNothingBehind() {
        const int threadsAtStart = ThreadCount();
        {
            TAppKit kit;
            kit.Start();
            const int warmRounds = 20, rounds = 160;   // 3 computations each
            long warmKiB = 0;
            int warmThreads = 0;
            for (int round = 0; round < rounds; ++round) {
                Round(kit, round);
                if (QTest::currentTestFailed()) return;
                if (round == warmRounds - 1) {
                    warmKiB = ResidentKiB();
                    warmThreads = ThreadCount();
                }
            }
            QVERIFY(WaitIdle(kit));
            const long grownKiB = ResidentKiB() - warmKiB;
            qInfo("resident after warm-up %ld KiB, grown by %ld KiB over %d more computations",
                  warmKiB, grownKiB, 3 * (rounds - warmRounds));
            // Each round frees what it made; a leak of one small image per computation
            // (48 x 36 pixels, a 16 KiB block) would pass 6 MiB here.
            QVERIFY2(grownKiB < 4 * 1024, qPrintable(QString::number(grownKiB)));
            QVERIFY2(ThreadCount() <= warmThreads,
                     qPrintable(QString("%1 threads, %2 when warm").arg(ThreadCount()).arg(warmThreads)));
            // Exit with work in progress: answer No to the question to save.
            kit.Scripted.Answers.push_back(TAnswer::No);
            kit.Frame->Exit1Click();
            QTRY_VERIFY(!kit.Frame->isVisible());
        }
        // The frame is gone; only threads Qt itself keeps for a while may remain.
        for (int i = 0; i < 2000 && ThreadCount() > threadsAtStart; ++i) QTest::qWait(1);
        QVERIFY2(ThreadCount() <= threadsAtStart + 1,
                 qPrintable(QString("%1 threads, %2 at start").arg(ThreadCount()).arg(threadsAtStart)));
    }
};

QTEST_MAIN(LongSessionTest)
#include "longsession_test.moc"
