#pragma once
// BubbleWindowController: owns the bubble's panel and decides when it is on screen. Whenever the
// dictation state is not idle the panel is placed at the bottom centre of its screen and raised without
// taking the focus; back at idle it is hidden. While it is shown a watchdog checks it every 0.5 s and,
// when it is not on the active workspace, climbs a ladder of repairs (raise again; drop and restore its
// floating states; rebuild the window; give up until it is seen again). Every decision goes to the
// bubble trace ("pelm-bubble.log").
//
// Visibility passes run for: "arm" (end of construction, and after each state change), "show" (the
// application, right after construction), "state-change", "view" (the bubble view has taken a new state
// in), "space-change" (another workspace), "screen-params" (screens added, removed or resized) and
// "app-activated" (another window became active).
//
// Main thread only. The controller, the platform and the clock must outlive it.

#include <memory>

#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>

#include "app/bubble/BubblePanel.h"
#include "app/bubble/BubblePanelPlatform.h"
#include "app/bubble/BubbleView.h"
#include "app/controller/UiController.h"
#include "core/Clock.h"
#include "core/TraceFile.h"

class QScreen;

namespace pelm {

class BubbleWindowController : public QObject {
    Q_OBJECT

public:
    // `trace` is where the decisions go (TraceFile(TraceFile::defaultDirectory(), "pelm-bubble.log") in
    // the application). `now` is the bubble meter's time source (meterTimeNow by default).
    BubbleWindowController(UiController& controller, BubblePanelPlatform& platform, Clock& clock,
                           TraceFile trace, std::function<double()> now = {});
    ~BubbleWindowController() override;

    // The visibility pass; `reason` only goes into the trace.
    void applyVisibility(const QString& reason);

    BubblePanel* panel() const { return panel_.get(); }
    BubbleView* view() const { return view_; }
    bool watchdogRunning() const { return watchdog_ != nullptr; }
    int repairAttempts() const { return repairAttempts_; }

private:
    std::unique_ptr<BubblePanel> makePanel();
    QScreen* panelScreen() const;
    void repositionToBottomCenter();
    void orderFront();
    void orderOut();
    void updateInputArea();
    void updateOutline();
    void startReassertWatchdog();
    void stopReassertWatchdog();
    void armWatchdogTick();
    void onWatchdogTick();
    void repairSpaceMembership();
    void rebuildPanel();
    void snapToNearestEdge();
    void watchScreens();

    bool onActiveWorkspace();
    QString frameText() const;
    void trace(const QString& message) const;

    UiController& controller_;
    BubblePanelPlatform& platform_;
    Clock& clock_;
    TraceFile trace_;
    std::unique_ptr<BubblePanel> panel_;
    QPointer<BubbleView> view_;
    std::unique_ptr<Clock::Alarm> watchdog_;
    Clock::TimePoint nextTick_;
    int repairAttempts_ = 0;
    // The floating membership the panel carries, in the numbers of the window level and collection
    // behaviour it stands for (24: above others; 262481: every workspace, off the window cycle); 0 while
    // a repair has dropped it.
    unsigned long long membership_ = 262481;
    QPointer<QPropertyAnimation> snapAnimation_;
};

}  // namespace pelm
