#include "platform/SingleShotTimer.h"

#include <utility>

TSingleShotTimer::TSingleShotTimer(std::function<void()> handler, bool manual)
    : Handler(std::move(handler)), Manual(manual) {
    Timer.setSingleShot(true);
    QObject::connect(&Timer, &QTimer::timeout, [this] { Handler(); });
}

void TSingleShotTimer::Start(int milliseconds) {
    IntervalMs = milliseconds;
    if (Manual)
        ManualArmed = true;
    else
        Timer.start(milliseconds);
}

void TSingleShotTimer::Stop() {
    ManualArmed = false;
    Timer.stop();
}

bool TSingleShotTimer::Armed() const { return Manual ? ManualArmed : Timer.isActive(); }

bool TSingleShotTimer::Fire() {
    if (!Armed()) return false;
    Stop();
    Handler();
    return true;
}
