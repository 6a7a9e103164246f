#include "platform/Cursors.h"

#include <QBitmap>
#include <QWidget>

#include <cmath>
#include <numbers>

std::function<void(QWidget*, QPoint)> PointerPlacementHook;

namespace {

constexpr int Side = 32;

// Two arrows on a ring about the centre, both turning the same way.
bool InArrows(int x, int y) {
    const double px = x + 0.5 - 16, py = y + 0.5 - 16;
    const double r = std::hypot(px, py);
    double a = std::atan2(py, px) * 180 / std::numbers::pi;
    if (a < 0) a += 360;
    for (double start : {0.0, 180.0}) {
        const double rel = std::fmod(a - start + 360, 360);
        // Shaft: from 32 to 160 degrees past the arrow's start, on the ring.
        if (rel >= 32 && rel <= 160 && r >= 7 && r <= 10.2) return true;
        // Head at 32 degrees, pointing back towards the start.
        auto at = [&](double deg, double radius) {
            const double t = (start + deg) * std::numbers::pi / 180;
            return std::pair{radius * std::cos(t), radius * std::sin(t)};
        };
        const auto [ax, ay] = at(36, 3.0);
        const auto [bx, by] = at(36, 14.4);
        const auto [cx, cy] = at(0, 8.6);
        auto side = [&](double x0, double y0, double x1, double y1) {
            return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
        };
        const double s1 = side(ax, ay, bx, by), s2 = side(bx, by, cx, cy),
                     s3 = side(cx, cy, ax, ay);
        if ((s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0)) return true;
    }
    return false;
}

QCursor MakeRotationCursor() {
    bool white[Side][Side];
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x)
            white[y][x] = InArrows(x, y);
    // One byte row is four bytes; bit 0 of a byte is its leftmost pixel.
    uchar bits[Side * Side / 8]{}, mask[Side * Side / 8]{};
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            bool outline = false;
            for (int dy = -1; dy <= 1 && !white[y][x]; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < Side && ny < Side && white[ny][nx])
                        outline = true;
                }
            const int byte = y * 4 + x / 8;
            const uchar bit = uchar(1u << (x % 8));
            if (white[y][x] || outline) mask[byte] |= bit;
            if (outline) bits[byte] |= bit; // 1 with mask 1: black
        }
    }
    const QBitmap bitmap = QBitmap::fromData(QSize(Side, Side), bits, QImage::Format_MonoLSB);
    const QBitmap maskBitmap = QBitmap::fromData(QSize(Side, Side), mask, QImage::Format_MonoLSB);
    return QCursor(bitmap, maskBitmap, 16, 16);
}

} // namespace

QCursor RotationCursor() {
    static const QCursor cursor = MakeRotationCursor();
    return cursor;
}

const std::array<QCursor, 8>& Cursors() {
    static const std::array<QCursor, 8> table = {
        QCursor(Qt::SizeAllCursor),
        QCursor(Qt::SizeFDiagCursor),
        QCursor(Qt::SizeFDiagCursor),
        QCursor(Qt::SizeFDiagCursor),
        QCursor(Qt::SizeFDiagCursor),
        RotationCursor(),
        RotationCursor(),
        QCursor(Qt::UpArrowCursor),
    };
    return table;
}

void PlacePointer(QWidget* widget, QPoint clientPoint) {
    if (PointerPlacementHook) {
        PointerPlacementHook(widget, clientPoint);
        return;
    }
    if (widget) QCursor::setPos(widget->mapToGlobal(clientPoint));
}
