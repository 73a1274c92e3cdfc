/*
 * Keeps the bubble's panel in step with the controller's state: state changes, desktop signals and
 * the view's own report all end in applyVisibility, which reads the current state and either hides
 * the panel or places and raises it. While the panel should be up, a watchdog tick asks the
 * platform whether it can be seen and climbs one repair for each miss. The panel can be replaced
 * on the way while the view lives on, so later work looks up panel_ afresh instead of holding a
 * pointer to it. Placing and snapping share one animation slot, and each stops the other's running
 * motion.
 */
#include "app/bubble/BubbleWindowController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/bubble/BubbleGeometry.h"
#include "app/design/Launch.h"
#include "app/design/Motion.h"

namespace pelm {

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchdogPeriod = 500ms;
// Only traced. The panel's real states are set by the platform.
constexpr int kPanelLevel = 24;
constexpr unsigned long long kFloatingMembership = 262481;
constexpr int kSnapAnimationMs = 200;

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

BubbleWindowController::BubbleWindowController(UiController& controller, BubblePanelPlatform& platform,
                                               Clock& clock, TraceFile traceFile, std::function<double()> now)
    : controller_(controller), platform_(platform), clock_(clock), trace_(std::move(traceFile)) {
    // 1-3. The panel, and the bubble view in it.
    panel_ = makePanel();
    // Made without a parent and then handed to the panel. view_ is a QPointer, so it turns null
    // should the view be destroyed first.
    auto* view = new BubbleView(controller_, nullptr, std::move(now));
    view_ = view;
    panel_->setContent(view);
    view->setOnCancel([this] {
        launch(&controller_, [controller = &controller_] { return controller->stopFromMenuBar(); });
    });
    connect(view, &BubbleView::pillRectChanged, this, &BubbleWindowController::updateInputArea);
    connect(view, &BubbleView::pillOutlineChanged, this, &BubbleWindowController::updateOutline);
    connect(&platform_, &BubblePanelPlatform::compositingChanged, this,
            &BubbleWindowController::updateOutline);
    // 4. The view's own report of a new state.
    view->setOnStateChange([self = QPointer<BubbleWindowController>(this)] {
        // The view reports from the queue, when this object may already be gone.
        if (self) {
            self->applyVisibility(QStringLiteral("view"));
        }
    });
    // 5. Placed before anything shows.
    repositionToBottomCenter();
    // 6. Every change of state: noted at once, then a "state-change" and an "arm" pass from the queue.
    connect(&controller_, &UiController::uiStateChanged, this, [this] {
        // The pass is queued so that the other receivers of this signal run first. It reads the
        // state when it runs, so after two quick changes both passes act on the latest one. With
        // `this` as context, a pass still queued at destruction is dropped.
        trace(QStringLiteral("observation FIRED"));
        QMetaObject::invokeMethod(
            this,
            [this] {
                applyVisibility(QStringLiteral("state-change"));
                applyVisibility(QStringLiteral("arm"));
            },
            Qt::QueuedConnection);
    });
    applyVisibility(QStringLiteral("arm"));
    // 7. The desktop's changes.
    connect(&platform_, &BubblePanelPlatform::activeWorkspaceChanged, this,
            [this] { applyVisibility(QStringLiteral("space-change")); });
    connect(&platform_, &BubblePanelPlatform::frontApplicationChanged, this,
            [this] { applyVisibility(QStringLiteral("app-activated")); });
    watchScreens();
}

BubbleWindowController::~BubbleWindowController() = default;

// Both the first panel and a rebuilt one come from here, so snapping after a drag works for
// either. The connection ends with the panel.
std::unique_ptr<BubblePanel> BubbleWindowController::makePanel() {
    auto panel = std::make_unique<BubblePanel>();
    connect(panel.get(), &BubblePanel::released, this, &BubbleWindowController::snapToNearestEdge);
    return panel;
}

void BubbleWindowController::watchScreens() {
    auto screenParams = [this] {
        applyVisibility(QStringLiteral("screen-params"));
    };
    // Captured by value, because the screenAdded handler uses it long after this method has
    // returned. A removed screen takes its own connections with it.
    auto watch = [this, screenParams](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, screenParams);
        connect(screen, &QScreen::availableGeometryChanged, this, screenParams);
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [watch, screenParams](QScreen* screen) {
        watch(screen);
        screenParams();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, screenParams);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, screenParams);
}

// ---- The visibility pass ----

void BubbleWindowController::applyVisibility(const QString& reason) {
    // Read once, so that the decision and the traced text agree.
    const SessionUIState state = controller_.uiState();
    const QString stateText = describe(state);
    if (state.isIdle()) {
        // repairAttempts_ keeps its value over a hide; only a panel seen on the active workspace
        // sets it back to 0.
        stopReassertWatchdog();
        if (panel_->isVisible()) {
            orderOut();
        }
        trace(QStringLiteral("HIDE reason=%1 state=%2").arg(reason, stateText));
        return;
    }
    // Placed before it is raised, so that it first appears in position. This holds for each pass,
    // so a panel dragged elsewhere returns to the bottom centre with the next one.
    repositionToBottomCenter();
    orderFront();
    QWindow* window = panel_->windowHandle();
    const QScreen* screen = window != nullptr ? window->screen() : nullptr;
    const bool onActive = onActiveWorkspace();
    // The first arg() call fills %1 to %9 together; each later call takes the lowest number left,
    // so membership_ lands in %10 and the application's name in %11.
    trace(
        QStringLiteral("SHOW reason=%1 state=%2 isVisible=%3 onActiveSpace=%4 occluded=%5 alpha=%6 frame=%7 "
                       "screen=%8 level=%9 behavior=%10 front=%11")
            .arg(reason, stateText, boolText(panel_->isVisible()), boolText(onActive),
                 boolText(window == nullptr || !window->isExposed()),
                 QString::number(panel_->windowOpacity(), 'f', 1), frameText(),
                 screen != nullptr ? screen->name() : QStringLiteral("nil"), QString::number(kPanelLevel))
            .arg(membership_)
            .arg(platform_.frontApplicationName()));
    // Showing and raising take effect only after the window system has answered, so the same facts
    // are traced again from the event loop. The window is looked up anew, as a rebuild may have
    // replaced it.
    QTimer::singleShot(0, this, [this] {
        QWindow* shown = panel_->windowHandle();
        trace(QStringLiteral("POSTCHECK isVisible=%1 onActiveSpace=%2 occluded=%3 frame=%4")
                  .arg(boolText(panel_->isVisible()), boolText(onActiveWorkspace()),
                       boolText(shown == nullptr || !shown->isExposed()), frameText()));
    });
    if (onActive) {
        repairAttempts_ = 0;
    }
    startReassertWatchdog();
}

// ---- Placing and ordering ----

QScreen* BubbleWindowController::panelScreen() const {
    // A panel without a native window yet has no screen of its own, so the primary screen decides
    // its first place.
    if (QWindow* window = panel_->windowHandle(); window != nullptr && window->screen() != nullptr) {
        return window->screen();
    }
    if (QScreen* primary = QGuiApplication::primaryScreen(); primary != nullptr) {
        return primary;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

void BubbleWindowController::repositionToBottomCenter() {
    const QScreen* screen = panelScreen();
    const auto origin = bottomCentreOrigin(
        screen != nullptr ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt, panel_->size());
    if (!origin) {
        return;
    }
    // A snap still running would go on writing the position and undo the move below.
    if (snapAnimation_) {
        snapAnimation_->stop();
    }
    panel_->move(*origin);
}

void BubbleWindowController::orderFront() {
    if (!panel_->isVisible()) {
        platform_.prepare(*panel_);
        // Shaped before its first frame: where nothing blends the clear parts they would show black.
        panel_->winId();
        // The native window exists now, so both calls get past their test for it. Calls made
        // earlier, by the view's signals, had no effect and are made good here.
        updateOutline();
        updateInputArea();
        panel_->show();
    }
    panel_->raise();
}

void BubbleWindowController::orderOut() {
    panel_->hide();
}

void BubbleWindowController::updateInputArea() {
    // Without this test the platform could ask for the window id and so create the native window
    // too early. The pill's rect is in the view's coordinates; adding the view's position gives
    // the panel's.
    if (view_ && panel_->testAttribute(Qt::WA_WState_Created)) {
        platform_.setInputArea(*panel_, view_->pillRect().translated(view_->pos()));
    }
}

void BubbleWindowController::updateOutline() {
    // This follows the pill as drawn, step by step through a change of size, while the input area
    // takes the final size at once.
    if (view_ && panel_->testAttribute(Qt::WA_WState_Created)) {
        platform_.setOutline(*panel_, view_->pillOutline().translated(view_->pos()));
    }
}

bool BubbleWindowController::onActiveWorkspace() {
    return platform_.isOnActiveWorkspace(*panel_);
}

// ---- The watchdog and its repairs ----

void BubbleWindowController::startReassertWatchdog() {
    // A running watchdog keeps its rhythm. Restarting it here would let passes that come every 300
    // ms put off the 500 ms tick for as long as they last.
    if (watchdog_) {
        return;
    }
    nextTick_ = clock_.now() + kWatchdogPeriod;
    armWatchdogTick();
}

void BubbleWindowController::stopReassertWatchdog() {
    watchdog_.reset();
}

void BubbleWindowController::armWatchdogTick() {
    watchdog_ = clock_.setAlarm(nextTick_, [self = QPointer<BubbleWindowController>(this)] {
        if (self) {
            self->onWatchdogTick();
        }
    });
}

void BubbleWindowController::onWatchdogTick() {
    if (controller_.uiState().isIdle()) {
        stopReassertWatchdog();
        return;
    }
    // Repeats on a fixed rhythm, whatever a tick's work costs.
    nextTick_ += kWatchdogPeriod;
    // Armed before the check, so a repair does not delay the next tick. A tick due at 1000 ms that
    // runs at 1040 ms is still followed by one at 1500 ms.
    armWatchdogTick();
    if (panel_->isVisible() && onActiveWorkspace()) {
        repairAttempts_ = 0;
    } else {
        repairSpaceMembership();
    }
}

void BubbleWindowController::repairSpaceMembership() {
    // The count before this miss picks the step. Starting from 0, misses at 500, 1000, 1500 and
    // 2000 ms raise, reset, rebuild and report exhaustion; further misses only count up.
    const int before = repairAttempts_++;
    switch (before) {
        case 0:
            trace(QStringLiteral("REPAIR-1 re-order (onActiveSpace=%1)").arg(boolText(onActiveWorkspace())));
            repositionToBottomCenter();
            orderFront();
            return;
        case 1:
            trace(QStringLiteral("REPAIR-2 collection-behavior toggle"));
            membership_ = 0;
            platform_.resetMembership(*panel_);
            membership_ = kFloatingMembership;
            // Hidden first, because orderFront prepares and shapes only a panel that is not
            // visible.
            orderOut();
            repositionToBottomCenter();
            orderFront();
            return;
        case 2:
            trace(QStringLiteral("REPAIR-3 rebuilding panel"));
            rebuildPanel();
            return;
        case 3:
            trace(QStringLiteral("REPAIR exhausted — still onActiveSpace=%1")
                      .arg(boolText(onActiveWorkspace())));
            return;
        default:
            return;
    }
}

void BubbleWindowController::rebuildPanel() {
    // The old panel stays alive until the view has moved over, since destroying a widget destroys
    // its children. A snap animation is a child of its panel and goes with it.
    std::unique_ptr<BubblePanel> old = std::move(panel_);
    panel_ = makePanel();
    // Placing works from the panel's size, so the new one takes the old geometry first.
    panel_->setGeometry(old->geometry());
    panel_->setContent(view_);  // the same view moves over
    old->hide();
    old.reset();
    repositionToBottomCenter();
    orderFront();
    trace(QStringLiteral("REBUILT isVisible=%1 onActiveSpace=%2 frame=%3")
              .arg(boolText(panel_->isVisible()), boolText(onActiveWorkspace()), frameText()));
}

// ---- Snapping after a drag by hand ----

void BubbleWindowController::snapToNearestEdge() {
    QScreen* screen = panel_->windowHandle() != nullptr ? panel_->windowHandle()->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const auto origin =
        snappedOrigin(screen != nullptr ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt,
                      panel_->geometry());
    if (!origin) {
        return;
    }
    if (snapAnimation_) {
        snapAnimation_->stop();
    }
    const int duration = animationDuration(kSnapAnimationMs);
    if (duration == 0) {
        panel_->move(*origin);
        return;
    }
    // No start value is set, so the motion begins where the panel was let go. The panel is the
    // parent, so the animation cannot outlive its target.
    auto* animation = new QPropertyAnimation(panel_.get(), "pos", panel_.get());
    animation->setEndValue(*origin);
    animation->setDuration(duration);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    snapAnimation_ = animation;
    // Deleted once it stops, which clears snapAnimation_ by itself.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- Trace ----

QString BubbleWindowController::frameText() const {
    // Position, then size: a 360 x 64 panel at (780, 1000) reads "{{780, 1000}, {360, 64}}".
    const QRect frame = panel_->geometry();
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height());
}

void BubbleWindowController::trace(const QString& message) const {
    trace_.append(message.toStdString());
}

}  // namespace pelm
