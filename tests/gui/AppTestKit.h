#pragma once
// A frame of its own for each test: a fresh context, a settings file in a temporary
// folder, scripted prompts, and helpers that wait for the computations.
#include "platform/Cursors.h"
#include "platform/Prompts.h"
#include "ui/AppContext.h"
#include "ui/FrameWindow.h"
#include "ui/ImageWindow.h"
#include "ui/Settings.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

// Every wait is an upper bound on something that must come; a sanitizer build on two busy
// cores is slow, so the bounds are wide. Nothing waits for something not to happen.
constexpr int Patience = 180000;
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, Patience)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, Patience)

// A view deep inside the cardioid at a high limit: every pixel runs to the limit, so the
// computation lasts long enough for a test to act while it runs.
inline void MakeSlow(TImageWindow* c) {
    c->Doc.Rec.Scale = 6;
    c->Doc.Rec.Depth = 32736;
    c->Doc.Rec.OriginRe = -0.2L;
    c->Doc.Rec.OriginIm = -0.1L;
    c->Doc.Rec.AxisURe = 0.2L;
    c->Doc.Rec.AxisUIm = 0.0L;
    c->Doc.Rec.AxisVRe = 0.0L;
    c->Doc.Rec.AxisVIm = 0.2L;
}

struct TAppKit {
    QTemporaryDir Dir;
    std::string SettingsPath;
    std::unique_ptr<TAppContext> Context;
    std::unique_ptr<TFrameWindow> Frame;
    TScriptedPrompts Scripted;
    std::vector<QPoint> Placements; // where the window put the pointer
    bool Palette = false;           // the emulated 8-bit palette display
    bool ManualTimers = true;       // the test fires the windows' resize timers
    std::string StartDocument;      // named on the command line: opened in place of the Main Set

    TAppKit() { SettingsPath = (Dir.path() + "/settings.ini").toStdString(); }

    ~TAppKit() {
        PointerPlacementHook = nullptr;
        Frame.reset();
        SetPrompts(nullptr);
    }

    // Values to store before start-up, written through the store.
    void Setting(const std::string& name, const TSettingsStore::TValue& value) {
        TSettingsStore store(SettingsPath);
        std::string error;
        QVERIFY2(store.WriteValue(SettingsKey, name, value, error), error.c_str());
    }

    // Start-up as main does it, up to the first image window.
    void Start(bool waitForMainSet = true) {
        Context = std::make_unique<TAppContext>(SettingsPath, Palette);
        Context->ManualTimers = ManualTimers;
        LoadSettings(Context->Shared, Context->Store);
        SetPrompts(&Scripted);
        PointerPlacementHook = [this](QWidget*, QPoint p) { Placements.push_back(p); };
        Frame = std::make_unique<TFrameWindow>(*Context, "zolva_under_test");
        if (!StartDocument.empty()) Frame->OpenAtStart(StartDocument);
        Frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(Frame.get(), Patience));
        if (waitForMainSet) {
            QTRY_COMPARE(Frame->Children().size(), 1);
            WaitIdle();
        }
    }

    TSharedState& Shared() { return Context->Shared; }

    // Every computation has ended and its window has heard of it.
    void WaitIdle(int timeout = Patience) { QTRY_VERIFY_WITH_TIMEOUT(Idle(), timeout); }
    bool Idle() {
        if (Shared().Rendering.load()) return false;
        for (TImageWindow* c : Frame->Children())
            if (c->Doc.WorkerActive.load() || c->Doc.Worker.joinable()) return false;
        return true;
    }

    TImageWindow* Active() { return Frame->ActiveChild(); }

    // Generate from a fresh reticle on `from`: the window it makes (the active one), once
    // every computation has ended.
    TImageWindow* ZoomIn(TImageWindow* from) {
        from->FreshReticle();
        from->Generate1Click();
        WaitIdle();
        return Active();
    }

    // The resize timer's time has passed: the events so far are in, then it fires.
    static bool ResizeTimeElapses(TImageWindow* child) {
        QCoreApplication::processEvents();
        return child->FireResizeTimer();
    }

    // A new Main Set of exactly this client size, in place of every window.
    TImageWindow* MainSetOfSize(int width, int height) {
        Frame->KillChildren1Click();
        Shared().NewClientWidth = static_cast<uint16_t>(width);
        Shared().NewClientHeight = static_cast<uint16_t>(height);
        Shared().NewDocument.store(true);
        TImageWindow* c = Frame->CreateChild();
        WaitIdle();
        return c;
    }

    // One more Main Set, made slow, whose computation is running on return (null if it
    // never started).
    TImageWindow* StartSlowChild(int width = 160, int height = 120) {
        Shared().NewClientWidth = static_cast<uint16_t>(width);
        Shared().NewClientHeight = static_cast<uint16_t>(height);
        Shared().NewDocument.store(true);
        TImageWindow* slow = Frame->CreateChild();
        WaitIdle();
        MakeSlow(slow);
        slow->FormRegen();
        return QTest::qWaitFor([this] { return Shared().Rendering.load(); }, Patience) ? slow
                                                                                      : nullptr;
    }

    // Makes the frame the active window and gives the image window the keyboard.
    void Focus(TImageWindow* child) {
        Frame->activateWindow();
        QApplication::setActiveWindow(Frame.get());
        Frame->MdiArea()->setActiveSubWindow(child->SubWindow());
        child->setFocus();
        QTRY_VERIFY(child->hasFocus());
    }

    void Key(TImageWindow* child, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        Focus(child);
        QTest::keyClick(Frame->windowHandle(), key, mods);
    }

    QPoint InFrame(TImageWindow* child, QPoint clientPoint) {
        return child->mapTo(Frame.get(), clientPoint);
    }
};


// A message as one line, so a single comparison checks every part of it.
inline QString Describe(const TMessage& m) {
    return QString("%1 | %2 | buttons %3 | icon %4 | %5")
        .arg(m.Text, m.Caption)
        .arg(int(m.Buttons))
        .arg(int(m.Icon))
        .arg(m.TaskModal ? "task-modal" : "owner-modal");
}

inline bool SameColors(const TRGB* a, const TRGB* b, int n = ColorSetSize) {
    for (int i = 0; i < n; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}
