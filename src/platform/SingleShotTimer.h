#pragma once
// A single-shot timer that tests can drive. In manual mode Start only arms it and Fire runs
// the handler, so a test decides when the time has passed instead of waiting for the clock.
#include <QTimer>

#include <functional>

class TSingleShotTimer {
  public:
    TSingleShotTimer(std::function<void()> handler, bool manual);
    TSingleShotTimer(const TSingleShotTimer&) = delete;
    TSingleShotTimer& operator=(const TSingleShotTimer&) = delete;

    void Start(int milliseconds);
    void Stop();
    bool Armed() const;
    int Interval() const { return IntervalMs; }
    // Runs the handler now when armed (manual or not); false when it was not armed.
    bool Fire();

  private:
    QTimer Timer;
    std::function<void()> Handler;
    bool Manual;
    bool ManualArmed = false;
    int IntervalMs = 0;
};
