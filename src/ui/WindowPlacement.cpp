#include "ui/WindowPlacement.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>

#include <algorithm>

QPoint FitInArea(QSize area, QSize window, QPoint wanted) {
    auto fit = [](int want, int size, int room) {
        return std::max(0, std::min(want, room - size));
    };
    return {fit(wanted.x(), window.width(), area.width()),
            fit(wanted.y(), window.height(), area.height())};
}

void PlaceCascaded(QMdiSubWindow* sub, const QMdiSubWindow* from) {
    if (!sub || !sub->mdiArea() || sub->isMaximized() || sub->isMinimized()) return;
    QPoint wanted(0, 0);
    if (from && !from->isMaximized() && !from->isMinimized()) {
        // One title bar: where the window's client area starts below its top edge.
        int step = from->widget() ? from->widget()->y() : 0;
        if (step <= 0) step = from->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, from);
        wanted = from->pos() + QPoint(step, step);
    }
    sub->move(FitInArea(sub->mdiArea()->viewport()->size(), sub->size(), wanted));
}
