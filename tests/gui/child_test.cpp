// The image window's lifecycle: generated windows, regeneration after resizing, closing
// during a computation, painting.
#include "AppTestKit.h"

#include "core/Geometry.h"
#include "core/Reticle.h"

#include <QMdiSubWindow>
#include <QMenu>

#include <cmath>

namespace {

bool Near(long double a, long double b) {
    return std::fabs(static_cast<double>(a - b)) < 1e-12;
}

} // namespace

class ChildTest : public QObject {
    Q_OBJECT
  private slots:
    void generatedWindowShowsTheReticleArea();
    void firstGeneratedWindowIsNumberTwo();
    void windowFromAMaximisedOneIsMaximised();
    void burstOfResizesRegeneratesOnce();
    void theResizeTimerRunsOnTheClockOutsideTests();
    void restoringAMinimisedWindowDoesNotRegenerate();
    void resizingDuringAComputationIsIgnored();
    void autoRegenOffNeverRegenerates();
    void closingDuringAComputation();
    void activationKeepsTheMaximisedState();
    void zeroClientSizeComputesOnceSized();
    void systemPaintRequestPaintsOnce();
    void outsideTheImageShowsTheBackground();
};

void ChildTest::generatedWindowShowsTheReticleArea() {
    TAppKit kit;
    kit.Start();
    TImageWindow* main = kit.MainSetOfSize(400, 300);
    QCOMPARE(main->size(), QSize(400, 300));
    QVERIFY(Near(main->Doc.PixelSize, 0.01L));
    QVERIFY(Near(main->Doc.Rec.MagRef, 10.0L));
    TViewRecord& r = main->Doc.Rec;
    r.ReticleCenter = {200, 150};
    r.ReticleHalfWidth = 50.0L;
    r.ReticleHalfHeight = 25.0L;
    r.ReticleSin = 0.0L;
    r.ReticleCos = 1.0L;
    r.ReticleOn = 1;
    ComputeReticlePoints(main->Doc);
    kit.Key(main, Qt::Key_F2);
    QCOMPARE(kit.Frame->Children().size(), 2);
    TImageWindow* zoom = kit.Active();
    QVERIFY(zoom != main);
    QCOMPARE(zoom->size(), QSize(400, 200));
    const TViewRecord& z = zoom->Doc.Rec;
    QVERIFY(Near(z.OriginRe, -0.8L));
    QVERIFY(Near(z.OriginIm, -0.25L));
    QVERIFY(Near(z.AxisURe, 1.0L));
    QVERIFY(Near(z.AxisUIm, 0.0L));
    QVERIFY(Near(z.AxisVRe, 0.0L));
    QVERIFY(Near(z.AxisVIm, 0.5L));
    QVERIFY(Near(zoom->Doc.PixelSize, 0.0025L));
    QCOMPARE(int(z.WindowNumber), 2);
    kit.WaitIdle();
    QCOMPARE(zoom->SubWindow()->windowTitle(), QString("#2  @4.0 "));
    // Inherited settings; the colours are the parent's live ones.
    QCOMPARE(z.Depth, main->Doc.Rec.Depth);
    QVERIFY(SameColors(z.OrigColors, &main->Doc.Colors[1]));
    QVERIFY(zoom->HasImage());
}

void ChildTest::firstGeneratedWindowIsNumberTwo() {
    TAppKit kit;
    kit.Start();
    TImageWindow* main = kit.Frame->Children().front();
    QCOMPARE(int(main->Doc.Rec.WindowNumber), 1);
    main->FreshReticle();
    main->Generate1Click();
    TImageWindow* zoom = kit.Active();
    QCOMPARE(int(zoom->Doc.Rec.WindowNumber), 2);
    // A wide reticle keeps the parent's width.
    QCOMPARE(zoom->width(), main->width());
    kit.WaitIdle();
    QVERIFY(zoom->SubWindow()->windowTitle().startsWith("#2  @"));
    QVERIFY(kit.Shared().Modified.load());
}

void ChildTest::windowFromAMaximisedOneIsMaximised() {
    TAppKit kit;
    kit.Start();
    TImageWindow* main = kit.Frame->Children().front();
    main->SubWindow()->showMaximized();
    // Maximising regenerates once the timer has run out.
    QVERIFY(kit.ResizeTimeElapses(main));
    QCOMPARE(main->RegenCount(), 1);
    kit.WaitIdle();
    QCOMPARE(int(main->Doc.Rec.WinState), 2);
    QCOMPARE(main->size(), kit.Frame->ClientSize());
    main->FreshReticle();
    main->Generate1Click();
    TImageWindow* zoom = kit.Active();
    QVERIFY(zoom != main);
    QVERIFY(zoom->SubWindow()->isMaximized());
    QCOMPARE(int(zoom->Doc.Rec.WinState), 2);
    QCOMPARE(int(zoom->Doc.Rec.ImageWidth), kit.Frame->ClientSize().width());
    kit.WaitIdle();
}

void ChildTest::burstOfResizesRegeneratesOnce() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.Frame->Children().front();
    QMdiSubWindow* sub = c->SubWindow();
    const QSize start = sub->size();
    for (int i = 1; i <= 6; ++i) {
        sub->resize(start - QSize(10 * i, 5 * i));
        QCoreApplication::processEvents();
    }
    // The burst armed the timer once and computed nothing yet; its time regenerates once.
    QVERIFY(c->ResizeTimerArmed());
    QCOMPARE(c->RegenCount(), 0);
    QVERIFY(kit.ResizeTimeElapses(c));
    QCOMPARE(c->RegenCount(), 1);
    kit.WaitIdle();
    QCoreApplication::processEvents();
    QVERIFY(!c->ResizeTimerArmed());
    QCOMPARE(c->RegenCount(), 1);
    // The view now fits the last size.
    QCOMPARE(int(c->Doc.Rec.ImageWidth), c->width());
    QCOMPARE(int(c->Doc.Rec.ImageHeight), c->height());
    QCOMPARE(sub->size(), start - QSize(60, 30));
    // The Main Set, once regenerated, is titled like every other window.
    QTRY_VERIFY(c->SubWindow()->windowTitle().startsWith("#1  @"));
}

void ChildTest::theResizeTimerRunsOnTheClockOutsideTests() {
    TAppKit kit;
    kit.ManualTimers = false;
    kit.Start();
    TImageWindow* c = kit.Frame->Children().front();
    c->SubWindow()->showMaximized();
    QTRY_COMPARE(c->RegenCount(), 1);
    kit.WaitIdle();
    QCOMPARE(int(c->Doc.Rec.ImageWidth), c->width());
}

void ChildTest::restoringAMinimisedWindowDoesNotRegenerate() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.Frame->Children().front();
    c->SubWindow()->showMinimized();
    QCoreApplication::processEvents();
    QTRY_COMPARE(int(c->Doc.Rec.WinState), 1);
    c->SubWindow()->showNormal();
    QTRY_COMPARE(int(c->Doc.Rec.WinState), 0);
    QVERIFY(!kit.ResizeTimeElapses(c));
    QCOMPARE(c->RegenCount(), 0);
    // Maximising a normal window does regenerate.
    c->SubWindow()->showMaximized();
    QVERIFY(kit.ResizeTimeElapses(c));
    QCOMPARE(c->RegenCount(), 1);
    kit.WaitIdle();
    // Back from minimised to maximised: no regeneration either.
    c->SubWindow()->showMinimized();
    QTRY_COMPARE(int(c->Doc.Rec.WinState), 1);
    c->SubWindow()->showMaximized();
    QTRY_COMPARE(int(c->Doc.Rec.WinState), 2);
    QVERIFY(!kit.ResizeTimeElapses(c));
    QCOMPARE(c->RegenCount(), 1);
}

void ChildTest::resizingDuringAComputationIsIgnored() {
    TAppKit kit;
    kit.Start();
    TImageWindow* idle = kit.Frame->Children().front();
    TImageWindow* slow = kit.StartSlowChild();
    QVERIFY(slow);
    idle->SubWindow()->resize(idle->SubWindow()->size() - QSize(40, 40));
    QVERIFY(!kit.ResizeTimeElapses(idle));
    // F12 and the resize timer act only while nothing computes.
    slow->SubWindow()->close();
    QTRY_COMPARE(kit.Frame->Children(), QList<TImageWindow*>({idle}));
    QVERIFY(!kit.ResizeTimeElapses(idle));
    QCOMPARE(idle->RegenCount(), 0);
}

void ChildTest::autoRegenOffNeverRegenerates() {
    TAppKit kit;
    kit.Start();
    kit.Frame->AutoRegen->trigger();
    QVERIFY(!kit.Shared().AutoDraw);
    TImageWindow* c = kit.Frame->Children().front();
    c->SubWindow()->showMaximized();
    QVERIFY(!kit.ResizeTimeElapses(c));
    QCOMPARE(c->RegenCount(), 0);
    QCOMPARE(int(c->Doc.Rec.WinState), 0);
}

void ChildTest::closingDuringAComputation() {
    TAppKit kit;
    kit.Start();
    TImageWindow* main = kit.Frame->Children().front();
    TImageWindow* slow = kit.StartSlowChild();
    QVERIFY(slow);
    QVERIFY(!slow->Generate1Action()->isEnabled());
    // The idle window's Edit menu keeps the state of its last update; its context menu
    // looks again when it opens.
    emit main->EditMenu()->aboutToShow();
    QVERIFY(main->Generate2Action()->isEnabled());
    emit main->PopupMenu()->aboutToShow();
    QVERIFY(!main->Generate1Action()->isEnabled());
    QVERIFY(!main->Generate2Action()->isEnabled());
    // An idle window refuses too and keeps its request until its own next computation.
    main->SubWindow()->close();
    QCOMPARE(kit.Frame->Children().size(), 2);
    QVERIFY(main->Doc.AbortRequested.load());
    slow->SubWindow()->close();
    QCOMPARE(kit.Frame->Children().size(), 2);
    // A window made now waits for the lock: it can be neither regenerated nor closed.
    main->FreshReticle();
    main->Generate1Click();
    TImageWindow* waiting = kit.Active();
    QVERIFY(waiting != main && waiting != slow);
    QVERIFY(waiting->Doc.WorkerActive.load());
    QVERIFY(!waiting->Generate1Action()->isEnabled());
    waiting->FormRegen();
    QCOMPARE(waiting->RegenCount(), 0);
    QTRY_VERIFY(!kit.Frame->Children().contains(slow));
    kit.WaitIdle();
    QVERIFY(waiting->HasImage());
    QVERIFY(waiting->Generate1Action()->isEnabled());
    waiting->SubWindow()->close();
    QCOMPARE(kit.Frame->Children(), QList<TImageWindow*>({main}));
    QVERIFY(!kit.Shared().WindowNumbers.InUse(2));
    main->FormRegen();
    kit.WaitIdle();
    QVERIFY(!main->Doc.AbortRequested.load());
    QCOMPARE(kit.Frame->Children(), QList<TImageWindow*>({main}));
}

void ChildTest::systemPaintRequestPaintsOnce() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.Frame->Children().front();
    QCoreApplication::processEvents();
    const int before = c->FormPaintCount();
    c->SubWindow()->hide();
    c->SubWindow()->show();
    QCoreApplication::processEvents();
    QTRY_COMPARE(c->FormPaintCount(), before + 1);
    // Whatever the show posted has been delivered: still one paint.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(c->FormPaintCount(), before + 1);
    // The redraw decodes the stored image: the interior is black again.
    const int rows = c->Surface.RowsBlitted();
    c->FormPaint();
    QCOMPARE(c->Surface.RowsBlitted(), rows + c->Doc.Rec.ImageHeight + 1);
}

void ChildTest::outsideTheImageShowsTheBackground() {
    TAppKit kit;
    kit.Start();
    kit.Frame->AutoRegen->trigger(); // keep the image its size
    TImageWindow* c = kit.Frame->Children().front();
    c->SubWindow()->resize(c->SubWindow()->size() + QSize(30, 20));
    QCoreApplication::processEvents();
    QTRY_VERIFY(c->FormPaintCount() > 0);
    const QImage shot = c->Surface.Snapshot();
    QCOMPARE(shot.size(), c->size());
    QCOMPARE(QColor(shot.pixel(c->width() - 1, c->height() - 1)), QColor(128, 128, 96));
    QCOMPARE(QColor(shot.pixel(c->width() - 1, 0)), QColor(128, 128, 96));
}

void ChildTest::activationKeepsTheMaximisedState() {
    TAppKit kit;
    kit.Start();
    TImageWindow* a = kit.Frame->Children().front();
    kit.Shared().NewClientWidth = 200;
    kit.Shared().NewClientHeight = 150;
    kit.Shared().NewDocument.store(true);
    TImageWindow* b = kit.Frame->CreateChild();
    kit.WaitIdle();
    // Maximising a window that is not active activates it and stays maximised.
    a->SubWindow()->showMaximized();
    QVERIFY(kit.ResizeTimeElapses(a));
    QCOMPARE(a->RegenCount(), 1);
    kit.WaitIdle();
    QVERIFY(a->SubWindow()->isMaximized());
    QCOMPARE(int(a->Doc.Rec.WinState), 2);
    // Another window activated then comes up maximised, as the frame shows one maximised.
    kit.Frame->MdiArea()->setActiveSubWindow(b->SubWindow());
    QTRY_VERIFY(b->SubWindow()->isMaximized());
    QVERIFY(kit.ResizeTimeElapses(b));
    QCOMPARE(b->RegenCount(), 1);
    kit.WaitIdle();
    QVERIFY(b->SubWindow()->isMaximized());
    QCOMPARE(int(b->Doc.Rec.WinState), 2);
    QCOMPARE(b->size(), kit.Frame->ClientSize());
}

void ChildTest::zeroClientSizeComputesOnceSized() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.Frame->Children().front();
    QMdiSubWindow* sub = c->SubWindow();
    const QSize normal = sub->size();
    sub->resize(normal.width(), sub->height() - c->height());
    QCoreApplication::processEvents();
    QCOMPARE(c->height(), 0);
    QVERIFY(kit.ResizeTimeElapses(c));
    QCOMPARE(c->RegenCount(), 1);
    kit.WaitIdle();
    QCOMPARE(int(c->Doc.Rec.ImageHeight), 0);
    QVERIFY(!c->HasImage());
    // With automatic regeneration off it still computes once it has a size again.
    kit.Frame->AutoRegen->trigger();
    sub->resize(normal);
    QVERIFY(kit.ResizeTimeElapses(c));
    QCOMPARE(c->RegenCount(), 2);
    kit.WaitIdle();
    QCOMPARE(int(c->Doc.Rec.ImageHeight), c->height());
    QVERIFY(c->HasImage());
}

QTEST_MAIN(ChildTest)
#include "child_test.moc"
