#pragma once
// Where a new image window goes in the frame's client area. The frame has no scroll bars, so
// a window placed beyond its edge could be reached only by dragging its title bar back.
#include <QPoint>
#include <QSize>

class QMdiSubWindow;

// The place nearest `wanted` at which a window of size `window` lies wholly inside an area
// of size `area`; on an axis where the window is larger than the area, the area's start.
QPoint FitInArea(QSize area, QSize window, QPoint wanted);

// A window made by Generate: cascaded from the window it came from (one title bar down and
// to the right), moved left or up as far as needed to stay inside the client area. Only a
// normal window is placed; a maximised or minimised one has its place from the frame.
void PlaceCascaded(QMdiSubWindow* sub, const QMdiSubWindow* from);
