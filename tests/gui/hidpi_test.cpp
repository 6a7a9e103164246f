// Images at device pixels, whatever the screen's ratio: ctest runs this at 1, and again
// with QT_SCALE_FACTOR 2 and 1.5. Sizes and the reticle are pixels; the windows' places
// and sizes on the screen are logical.
#include "AppTestKit.h"

#include "core/model/Reticle.h"

#include <QMouseEvent>

#include <cmath>
#include <tuple>

namespace {

qreal RatioOf(QWidget* w) {
    return w->devicePixelRatioF();
}

} // namespace

class HiDpiTest : public QObject {
    Q_OBJECT
  private slots:
    void mainSetFillsHalfTheFrameInPixels();
    void oddPixelSizesSurviveAtAnyRatio();
    void presentedPixelsAreTheSurfaces();
    void reticleIsInvertedExactlyAtPixels();
    void dragWorksInPixels();
    void pressOnAHandleMovesNothing();
    void generateKeepsThePixelWidth();
};

void HiDpiTest::mainSetFillsHalfTheFrameInPixels() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.Frame->Children().front();
    const qreal r = RatioOf(c);
    qInfo("device pixel ratio %g", r);
    const QSize frame = kit.Frame->ClientPixels();
    QCOMPARE(frame, QSize(int(std::floor(kit.Frame->ClientSize().width() * r + 1e-6)),
                          int(std::floor(kit.Frame->ClientSize().height() * r + 1e-6))));
    const QSize want(frame.width() / 2, frame.height() / 2);
    QCOMPARE(QSize(c->Doc.Rec.ImageWidth, c->Doc.Rec.ImageHeight), want);
    QCOMPARE(c->ClientPixels(), want);
    QCOMPARE(QSize(c->Surface.Width(), c->Surface.Height()), want);
    QCOMPARE(c->Surface.Ratio(), r);
    // The logical size is the smallest that holds the pixels.
    QCOMPARE(c->size(), QSize(int(std::ceil(want.width() / r - 1e-6)),
                              int(std::ceil(want.height() / r - 1e-6))));
}

void HiDpiTest::oddPixelSizesSurviveAtAnyRatio() {
    TAppKit kit;
    kit.Start();
    // Sizes that no whole logical size makes at 1.5 or 2: the window keeps them.
    for (const QSize s : {QSize(301, 203), QSize(160, 121), QSize(97, 64)}) {
        TImageWindow* c = kit.MainSetOfSize(s.width(), s.height());
        QCOMPARE(c->ClientPixels(), s);
        QCOMPARE(QSize(c->Doc.Rec.ImageWidth, c->Doc.Rec.ImageHeight), s);
        QCOMPARE(c->Surface.Snapshot().size(), s);
        QVERIFY(c->HasImage());
    }
}

void HiDpiTest::presentedPixelsAreTheSurfaces() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.MainSetOfSize(240, 180);
    QTRY_VERIFY(c->FormPaintCount() > 0 || c->HasImage());
    const QImage surface = c->Surface.Snapshot().convertToFormat(QImage::Format_RGB32);
    const QImage shown = c->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The grab is at the screen's pixels: every surface pixel lands on one of them.
    QVERIFY2(shown.width() >= surface.width() && shown.height() >= surface.height(),
             qPrintable(QString("%1x%2").arg(shown.width()).arg(shown.height())));
    int different = 0;
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x)
            different += surface.pixel(x, y) != shown.pixel(x, y);
    QCOMPARE(different, 0);
}

void HiDpiTest::reticleIsInvertedExactlyAtPixels() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.MainSetOfSize(241, 175);
    const QImage before = c->Surface.Snapshot();
    c->FreshReticle();
    const QImage with = c->Surface.Snapshot();
    // A third of the image's pixels each way, centred.
    QCOMPARE(int(c->Doc.Rec.ReticleCenter.x), 241 / 2);
    int changed = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixel(x, y) != with.pixel(x, y)) {
                ++changed;
                QCOMPARE(with.pixel(x, y) & 0xFFFFFFu, ~before.pixel(x, y) & 0xFFFFFFu);
            }
    QVERIFY(changed > 2 * 241 / 3);
    // The top side is one pixel thick.
    const int top = c->Doc.Rec.ReticleCenter.y - int(std::lround(double(c->Doc.Rec.ReticleHalfHeight)));
    int rows = 0;
    for (int y = std::max(0, top - 3); y <= top + 3; ++y)
        rows += before.pixel(241 / 2 - 20, y) != with.pixel(241 / 2 - 20, y);
    QCOMPARE(rows, 1);
    // Hidden by a double-click: the second drawing gives back every pixel.
    const QPointF at(10.0, 10.0);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, c->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c, &dbl);
    QCOMPARE(int(c->Doc.Rec.ReticleOn), 0);
    QVERIFY(c->Surface.Snapshot() == before);
}

void HiDpiTest::dragWorksInPixels() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.MainSetOfSize(300, 210);
    const qreal r = RatioOf(c);
    c->FreshReticle();
    const QPoint centre(c->Doc.Rec.ReticleCenter.x, c->Doc.Rec.ReticleCenter.y);
    auto send = [c](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, c->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(c, &e);
    };
    const QPointF press(centre.x() / r, centre.y() / r);
    send(QEvent::MouseButtonPress, press, Qt::LeftButton);
    QCOMPARE(c->Doc.DragHandle, 0);
    QVERIFY(!kit.Placements.empty());
    send(QEvent::MouseMove, press + QPointF(10, 5), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, press + QPointF(10, 5), Qt::NoButton);
    // Ten logical pixels are 10 x ratio of the image's.
    const QPoint moved(c->Doc.Rec.ReticleCenter.x, c->Doc.Rec.ReticleCenter.y);
    QCOMPARE(moved - centre, QPoint(int(std::floor(10 * r + 1e-6)), int(std::floor(5 * r + 1e-6))));
    // The pointer was put back on the handle: within the logical pixel that holds it.
    const QPoint placed = kit.Placements.back();
    QVERIFY2(std::abs(placed.x() * r - moved.x()) <= r && std::abs(placed.y() * r - moved.y()) <= r,
             qPrintable(QString("placed at %1,%2").arg(placed.x()).arg(placed.y())));
}

// What a press leaves: the reticle's whole geometry.
std::tuple<int, int, long double, long double, long double, long double> Geometry(TImageWindow* c) {
    const TViewRecord& r = c->Doc.Rec;
    return {r.ReticleCenter.x, r.ReticleCenter.y, r.ReticleHalfWidth, r.ReticleHalfHeight,
            r.ReticleSin, r.ReticleCos};
}

void HiDpiTest::pressOnAHandleMovesNothing() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.MainSetOfSize(301, 211);
    const qreal r = RatioOf(c);
    auto send = [c](QEvent::Type type, QPointF at, QPointF global, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(c, &e);
    };
    // The window's logical place is its device place rounded: with the frame on an odd
    // device row or column at 2, the pointer placed at a global point shows up a logical
    // pixel off in the window. Pressed on the handle and a few pixels off it.
    const char* names[] = {"centre", "right", "left", "bottom", "top", "rotation end",
                           "other rotation end", "corner"};
    for (const QPoint skew : {QPoint(0, 0), QPoint(0, 1), QPoint(1, 0), QPoint(-1, -1)}) {
        for (int k = 0; k <= 7; ++k) {
            for (const QPoint off : {QPoint(0, 0), QPoint(3, -2)}) {
                c->FreshReticle();
                kit.Placements.clear();
                const auto before = Geometry(c);
                const TPointI h = c->Doc.Rec.ReticlePoint(k);
                const QPointF press((h.x + off.x() + 0.5) / r, (h.y + off.y() + 0.5) / r);
                send(QEvent::MouseButtonPress, press, c->mapToGlobal(press), Qt::LeftButton);
                const QString what = QString("%1, pressed %2,%3 off, window %4,%5 off")
                                         .arg(names[k]).arg(off.x()).arg(off.y())
                                         .arg(skew.x()).arg(skew.y());
                QVERIFY2(c->Doc.DragHandle == k, qPrintable(what));
                QVERIFY2(!kit.Placements.empty(), qPrintable(what));
                // The motion the placement brings, then the release there.
                const QPoint placed = kit.Placements.back();
                const QPointF global = c->mapToGlobal(QPointF(placed));
                send(QEvent::MouseMove, QPointF(placed + skew), global, Qt::LeftButton);
                send(QEvent::MouseButtonRelease, QPointF(placed + skew), global, Qt::NoButton);
                QVERIFY2(Geometry(c) == before, qPrintable(what));
            }
        }
        // Real motion from a skewed placement moves to the pixel it reaches.
        c->FreshReticle();
        kit.Placements.clear();
        const TPointI centre = c->Doc.Rec.ReticleCenter;
        const QPointF press((centre.x + 0.5) / r, (centre.y + 0.5) / r);
        send(QEvent::MouseButtonPress, press, c->mapToGlobal(press), Qt::LeftButton);
        const QPoint placed = kit.Placements.back();
        send(QEvent::MouseMove, QPointF(placed + skew), c->mapToGlobal(QPointF(placed)),
             Qt::LeftButton);
        const QPointF global = c->mapToGlobal(QPointF(placed)) + QPointF(6, -4);
        send(QEvent::MouseMove, QPointF(placed + skew) + QPointF(6, -4), global, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, QPointF(placed + skew), global, Qt::NoButton);
        QCOMPARE(int(c->Doc.Rec.ReticleCenter.x), int(std::floor((placed.x() + 6) * r + 1e-6)));
        QCOMPARE(int(c->Doc.Rec.ReticleCenter.y), int(std::floor((placed.y() - 4) * r + 1e-6)));
    }
}

void HiDpiTest::generateKeepsThePixelWidth() {
    TAppKit kit;
    kit.Start();
    TImageWindow* c = kit.MainSetOfSize(331, 221);
    TImageWindow* zoom = kit.ZoomIn(c);
    QVERIFY(zoom != c);
    QCOMPARE(int(zoom->Doc.Rec.ImageWidth), 331);
    QCOMPARE(zoom->ClientPixels().width(), 331);
    QCOMPARE(zoom->Surface.Width(), 331);
}

QTEST_MAIN(HiDpiTest)
#include "hidpi_test.moc"
