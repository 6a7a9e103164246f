#pragma once
// Cursors of the reticle handles and pointer placement.
#include <QCursor>
#include <QPoint>

#include <array>
#include <functional>

class QWidget;

// 0 four-way move, 1..4 diagonal sizing, 5 and 6 our rotation cursor, 7 up arrow.
const std::array<QCursor, 8>& Cursors();
QCursor RotationCursor();               // 32 x 32, hot spot (16, 16)

// Puts the pointer at a client point of the widget; one function so tests can see it.
void PlacePointer(QWidget* widget, QPoint clientPoint);
// Tests: called with the widget and client point instead of moving the real pointer
// when set.
extern std::function<void(QWidget*, QPoint)> PointerPlacementHook;
