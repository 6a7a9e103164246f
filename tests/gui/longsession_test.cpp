// A long session: many small windows made, generated, regenerated, recoloured with every
// colour command and closed, then the exit. Nothing may pile up: the thread count comes back,
// the heap the program holds stays within a bound once warm, and (in the sanitizer run)
// LeakSanitizer finds nothing at the exit.
#include "AppTestKit.h"

#include <QDeadlineTimer>

#include <QDir>
#include <QMdiSubWindow>
#include <QPixmapCache>

#include <malloc.h>
#include <unistd.h>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

int ThreadCount() {
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// What the program holds on the heap, in KiB, once Qt's pixmap cache (bounded, 10 MiB) is
// emptied: from the sanitizer's allocator where there is one (its resident size says more
// about its quarantine and shadow than about us), else from malloc.
long HeldKiB() {
    QPixmapCache::clear();
    if (__sanitizer_get_current_allocated_bytes)
        return long(__sanitizer_get_current_allocated_bytes() / 1024);
    return long(mallinfo2().uordblks / 1024);
}

// The colour commands of the keys (F3 to F8, then the letter keys), and a repaint.
const int ColourKeys[] = {0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
                          'B', 'G', 'O', 'R', 'S', 'T', 'X', 0x7A};

}  // namespace

class LongSessionTest : public QObject {
    Q_OBJECT

    // Faster than the kit's polling: the computations here take a few milliseconds.
    static bool WaitIdle(TAppKit& kit) {
        for (QDeadlineTimer end(Patience); !kit.Idle() && !end.hasExpired();) QTest::qWait(1);
        return kit.Idle();
    }

    // One round: a Main Set, every colour command, a zoom, its regeneration, its close.
    // Three computations.
    static void Round(TAppKit& kit, int round) {
        TImageWindow* main = kit.MainSetOfSize(48 + round % 5, 36 + round % 3);
        QVERIFY(main && WaitIdle(kit));
        for (int key : ColourKeys) main->FormKeyDown(key);
        main->FormKeyDown(0x78);   // F9: the reticle, then F2: generate
        main->FormKeyDown(0x71);
        QVERIFY(WaitIdle(kit));
        QCOMPARE(kit.Frame->Children().size(), 2);
        TImageWindow* zoom = kit.Frame->Children().first() == main ? kit.Frame->Children().last()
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
            const int warmRounds = 40, rounds = 160;   // 3 computations each
            long warmKiB = 0;
            int warmThreads = 0;
            for (int round = 0; round < rounds; ++round) {
                Round(kit, round);
                if (QTest::currentTestFailed()) return;
                if (round == warmRounds - 1) {
                    warmKiB = HeldKiB();
                    warmThreads = ThreadCount();
                }
            }
            QVERIFY(WaitIdle(kit));
            const long grownKiB = HeldKiB() - warmKiB;
            qInfo("held after warm-up %ld KiB, grown by %ld KiB over %d more computations",
                  warmKiB, grownKiB, 3 * (rounds - warmRounds));
            // Font and glyph caches still settle by a few KiB; a leak of one image per
            // computation (a 16 KiB block at least) would pass 5 MiB here.
            QVERIFY2(grownKiB < 1024, qPrintable(QString::number(grownKiB)));
            QVERIFY2(ThreadCount() <= warmThreads,
                     qPrintable(QString("%1 threads, %2 when warm").arg(ThreadCount()).arg(warmThreads)));
            // Exit with work in progress: answer No to the question to save.
            kit.Scripted.Answers.push_back(TAnswer::No);
            kit.Frame->Exit1Click();
            QTRY_VERIFY(!kit.Frame->isVisible());
        }
        // The frame is gone; only threads Qt itself keeps for a while may remain.
        for (QDeadlineTimer end(Patience); ThreadCount() > threadsAtStart + 1 && !end.hasExpired();)
            QTest::qWait(1);
        QVERIFY2(ThreadCount() <= threadsAtStart + 1,
                 qPrintable(QString("%1 threads, %2 at start").arg(ThreadCount()).arg(threadsAtStart)));
    }

    // The exit while a large image is still being computed, and a second window waits for
    // its turn: the frame closes at once, every worker stops and is joined, nothing is left.
    void exitWhileComputing() {
        const int threadsAtStart = ThreadCount();
        {
            TAppKit kit;
            kit.Start();
            kit.Frame->KillChildren1Click();
            for (int i = 0; i < 2; ++i) {
                kit.Shared().NewClientWidth = 1000;
                kit.Shared().NewClientHeight = 700;
                kit.Shared().NewDocument.store(true);
                QVERIFY(kit.Frame->CreateChild());
            }
            QVERIFY(!kit.Idle());
            kit.Shared().Modified.store(true);
            kit.Scripted.Answers.push_back(TAnswer::No);   // do not save
            kit.Frame->Exit1Click();
            QTRY_VERIFY(!kit.Frame->isVisible());
            QCOMPARE(kit.Scripted.Messages.size(), size_t(1));
            QCOMPARE(kit.Scripted.Messages[0].Caption, QString("Program Ending"));
        }
        for (QDeadlineTimer end(Patience); ThreadCount() > threadsAtStart + 1 && !end.hasExpired();)
            QTest::qWait(1);
        QVERIFY2(ThreadCount() <= threadsAtStart + 1,
                 qPrintable(QString("%1 threads, %2 at start").arg(ThreadCount()).arg(threadsAtStart)));
    }
};

QTEST_MAIN(LongSessionTest)
#include "longsession_test.moc"
