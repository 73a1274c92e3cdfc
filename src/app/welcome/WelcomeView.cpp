/*
 * Runs the onboarding: a header with progress, an area holding one step at a time and a footer
 * with the navigation. step_ is the centre of it. Buttons and the Return key lead to changeStep(),
 * which swaps the step's widget through showStep() and then saves and reports the new position
 * through stepChanged(). Steps are built anew for each visit, so the shortcut trial's state is
 * kept here and lent to its step. After the last step a completion overlay comes up, and both it
 * and "Set up later" end in leave().
 */
#include "app/welcome/WelcomeView.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>
#include <QVBoxLayout>

#include "analytics/Analytics.h"
#include "app/controller/UiController.h"
#include "app/design/AccessibleRoles.h"
#include "app/design/Launch.h"
#include "app/design/LightLook.h"
#include "app/design/Motion.h"
#include "app/design/PelmTheme.h"
#include "app/design/Sheet.h"
#include "app/design/Typography.h"
#include "app/design/UserDefaults.h"
#include "app/welcome/ButtonStyles.h"
#include "app/welcome/CompletionOverlay.h"
#include "app/welcome/ModeStep.h"
#include "app/welcome/OnboardingComponents.h"
#include "app/welcome/PermissionsStep.h"
#include "app/welcome/WelcomeStep.h"
#include "hotkey/ShortcutLabel.h"

namespace pelm {

// The four capsules of the header, the current step and those before it filled with the accent.
class OnboardingProgress : public QWidget {
public:
    // Equal stretch factors give the capsules equal widths, whatever the header's width.
    explicit OnboardingProgress(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        for (OnboardingStep step : kOnboardingSteps) {
            auto* capsule = new Capsule(step, this);
            capsules_.push_back(capsule);
            row->addWidget(capsule, 1);
        }
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Relies on raw values rising in the order of display. With a current raw value of 2, capsules
    // with values up to 2 are filled and only the one equal to 2 is announced as current.
    void setStep(OnboardingStep current) {
        for (Capsule* capsule : capsules_) {
            capsule->setState(rawValue(capsule->step) <= rawValue(current), capsule->step == current);
        }
    }

private:
    class Capsule : public QWidget {
    public:
        Capsule(OnboardingStep step, QWidget* parent) : QWidget(parent), step(step) { setFixedHeight(4); }
        void setState(bool filled, bool current) {
            filled_ = filled;
            setAccessibleName(accessibilityName(step) +
                              (current ? QStringLiteral(", current step") : QString()));
            // Painting reads filled_; the property only mirrors it for code that inspects the
            // widget from outside.
            setProperty("filled", filled);
            update();
        }
        const OnboardingStep step;

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            // A radius of 2 on a height of 4 makes the ends fully round.
            shape.addRoundedRect(QRectF(rect()), 2, 2);
            if (filled_) {
                QLinearGradient gradient(rect().topLeft(), rect().topRight());
                gradient.setColorAt(0, PelmTheme::blue());
                gradient.setColorAt(1, PelmTheme::cyan());
                painter.fillPath(shape, gradient);
            } else {
                painter.fillPath(shape, withOpacity(Qt::black, 0.08));
            }
        }

    private:
        bool filled_ = false;
    };

    std::vector<Capsule*> capsules_;
};

// Draws a change of step: the leaving step's picture moving out towards the leading edge and the
// entering one's coming in from the trailing edge, both fading (or only fading). Pictures rather than
// the live widgets, because an opacity effect on a step would hide every effect inside it.
class StepTransitionLayer : public QWidget {
public:
    explicit StepTransitionLayer(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    // Progress goes back to 0 before the layer is shown; otherwise its first paint could use the
    // final value of the previous transition and flash the entering picture. raise() is needed
    // because a step created after this layer is stacked above it.
    void start(QPixmap leaving, QPixmap entering, bool slides, int direction) {
        leaving_ = std::move(leaving);
        entering_ = std::move(entering);
        slides_ = slides;
        direction_ = direction;
        setProgress(0);
        setGeometry(parentWidget()->rect());
        show();
        raise();
    }
    void setProgress(qreal progress) {
        progress_ = progress;
        update();
    }

protected:
    // With a width of 800, direction 1 and progress 0.25, the leaving picture is at -200 with
    // opacity 0.75 and the entering one at 600 with opacity 0.25. Direction -1 mirrors both.
    // Without sliding the travel is 0 and only the opacities change.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const qreal travel = slides_ ? direction_ * width() : 0;
        painter.setOpacity(1 - progress_);
        painter.drawPixmap(QPointF(-travel * progress_, 0), leaving_);
        painter.setOpacity(progress_);
        painter.drawPixmap(QPointF(travel * (1 - progress_), 0), entering_);
    }

private:
    QPixmap leaving_;
    QPixmap entering_;
    bool slides_ = false;
    int direction_ = 1;
    qreal progress_ = 0;
};

// The header, the footer and the transition layer must exist before showStep() runs at the end,
// since it updates all three. The controller and the defaults are held by reference and have to
// outlive the view.
WelcomeView::WelcomeView(UiController& controller, UserDefaults& defaults, std::function<void()> onContinue,
                         QWidget* parent)
    : QWidget(parent)
    , controller_(controller)
    , defaults_(defaults)
    , onContinue_(std::move(onContinue))
    , websiteBase_(QStringLiteral("https://pelm.app"))
    , openUrl_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    setObjectName(QStringLiteral("welcomeView"));
    setMinimumSize(760, 620);
    // It holds the focus between the steps' controls (Return is its key): to a screen reader a group named
    // by the step shown.
    setFocusPolicy(Qt::StrongFocus);
    exposeAsGroup(*this);
    applyLightLook(this);

    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    page_ = new QWidget(this);
    page_->setMaximumSize(920, 720);
    page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    outer->addWidget(page_, 0, 0);  // centred: it stops growing at its maximum size
    outer->setRowStretch(0, 1);
    outer->setColumnStretch(0, 1);

    auto* column = new QVBoxLayout(page_);
    column->setContentsMargins(52, 34, 52, 34);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addSpacing(26);
    stepArea_ = new QWidget(page_);
    stepArea_->setObjectName(QStringLiteral("stepArea"));
    stepArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(stepArea_, 1);
    column->addSpacing(24);
    column->addWidget(buildFooter());

    // As a child of the step area, the layer covers the steps alone; the header and the footer
    // stay live during a transition.
    transitionLayer_ = new StepTransitionLayer(stepArea_);
    transition_.setStartValue(0.0);
    transition_.setEndValue(1.0);
    connect(&transition_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { transitionLayer_->setProgress(value.toReal()); });
    // This signal marks an animation that ran to its end. Stopping one midway does not emit it, so
    // the stop() inside finishTransition() does not call that function again.
    connect(&transition_, &QAbstractAnimation::finished, this, &WelcomeView::finishTransition);
    // These are the inputs of the primary button: the bindings decide its wording on the shortcut
    // step, and the other three decide whether it is enabled.
    for (auto signal : {&UiController::bindingsChanged, &UiController::isSignedInChanged,
                        &UiController::engineSettingsChanged, &UiController::installedModelIdsChanged}) {
        connect(&controller_, signal, this, &WelcomeView::refreshFooter);
    }
    for (auto signal : {&UiController::bindingsChanged, &UiController::setupIssuesChanged}) {
        connect(&controller_, signal, this, &WelcomeView::refreshOverlay);
    }
    // Back from the desktop's settings: the user may have granted a permission there.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) {
            return;
        }
        UiController& controller = controller_;
        UserDefaults& defaults = defaults_;
        // The coroutine works on the controller and the defaults through its own references and so
        // does not read the view's members.
        launch(this, [&controller, &defaults]() -> QCoro::Task<> {
            co_await refreshPermissionsAndClearSkipped(controller, defaults, true, true);
        });
    });

    // The starting step is shown without a transition. The stored position is read later, in
    // appear(), when the view is first shown.
    showStep(step_, std::nullopt);
    refreshFooter();
}

// Stops the animation while the layer and the steps still exist, so that its handlers do not run
// on widgets already being destroyed.
WelcomeView::~WelcomeView() {
    transition_.stop();
}

QWidget* WelcomeView::buildHeader() {
    auto* header = new QWidget(page_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new PelmMark(34, header));
    QFont nameFont = textStyleFont(TextStyle::headline);
    nameFont.setWeight(QFont::Bold);
    row->addWidget(textLabel(QStringLiteral("Pelm"), nameFont, PelmTheme::textPrimary(), header));
    progress_ = new OnboardingProgress(header);
    progress_->setObjectName(QStringLiteral("progress"));
    row->addWidget(progress_, 1, Qt::AlignVCenter);
    QFont laterFont = textStyleFont(TextStyle::caption);
    laterFont.setWeight(QFont::Medium);
    setUpLater_ = linkButton(QStringLiteral("Set up later"), laterFont, PelmTheme::textSecondary(), header);
    setUpLater_->setObjectName(QStringLiteral("setUpLater"));
    // Leaving this way is not reported as a completion.
    connect(setUpLater_, &QPushButton::clicked, this, [this] { leave(false); });
    row->addWidget(setUpLater_);
    return header;
}

// Both buttons occupy the same grid cell with different alignments. The primary button therefore
// stays in the middle whether or not Back is visible.
QWidget* WelcomeView::buildFooter() {
    auto* footer = new QWidget(page_);
    auto* grid = new QGridLayout(footer);
    grid->setContentsMargins(0, 0, 0, 0);
    back_ = borderedButton(QStringLiteral("Back"), ControlSize::large, footer);
    back_->setObjectName(QStringLiteral("back"));
    connect(back_, &QPushButton::clicked, this, &WelcomeView::moveBack);
    grid->addWidget(back_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    primary_ = new PrimaryOnboardingButton(QString(), footer);
    primary_->setObjectName(QStringLiteral("primary"));
    primary_->setFixedWidth(220);
    connect(primary_, &QPushButton::clicked, this, &WelcomeView::pressPrimary);
    grid->addWidget(primary_, 0, 0, Qt::AlignCenter);
    return footer;
}

void WelcomeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns. Skipping them keeps the restore and its analytics to shows made by the program.
    if (!event->spontaneous()) {
        appear();
    }
}

// A missing entry reads as 0. restoreOnboarding() turns the stored number into a step and may
// supply a corrected number, which is written back before anything else uses it.
void WelcomeView::appear() {
    const int stored = defaults_.integer(UserDefaults::onboardingProgressStep, 0);
    const OnboardingRestore restore = restoreOnboarding(stored);
    if (restore.writeBack) {
        defaults_.setInteger(UserDefaults::onboardingProgressStep, *restore.writeBack);
    }
    // Remembers the step already on screen, so that a view shown again at the same step keeps its
    // widget.
    const OnboardingStep before = step_;
    step_ = restore.step;
    if (restore.sendsStarted) {
        Analytics::onboardingStarted();
    }
    Analytics::onboardingStepViewed(analyticsName(step_));
    setFocus(Qt::OtherFocusReason);
    if (step_ != before) {
        // Restoring is itself a change of step, shown at once.
        showStep(step_, std::nullopt);
        stepChanged();
    }
}

// Asking for the current step does nothing, so it is neither rebuilt nor reported again. step_ is
// set before showStep() because the footer refresh in there reads it.
void WelcomeView::changeStep(OnboardingStep step, std::optional<OnboardingChange> change) {
    if (step == step_) {
        return;
    }
    step_ = step;
    showStep(step, change);
    stepChanged();
}

void WelcomeView::stepChanged() {
    defaults_.setInteger(UserDefaults::onboardingProgressStep, rawValue(step_));
    Analytics::onboardingStepViewed(analyticsName(step_));
    if (step_ == OnboardingStep::shortcut) {
        // The delay leaves time for a transition, during which the editor is hidden and cannot
        // take the focus. The flag covers a longer one: finishTransition() sees it and gives the
        // focus then. If the user has moved on by that time, the step is no longer a ShortcutStep
        // and nothing happens. The timer is tied to this view and is dropped with it.
        QTimer::singleShot(350, this, [this] {
            trial_.practiceFocused = true;
            focusPracticeUnlessCovered();
        });
    }
}

QWidget* WelcomeView::makeStep(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::welcome:
            return new WelcomeStep([this] { showPrivacy(); }, stepArea_);
        case OnboardingStep::permissions:
            return new PermissionsStep(controller_, defaults_, stepArea_);
        case OnboardingStep::mode:
            return new ModeStep(
                controller_, [this] { showSignIn(); }, stepArea_);
        case OnboardingStep::shortcut:
            return new ShortcutStep(controller_, trial_, stepArea_);
    }
    // A value outside the enumeration yields an empty widget, so showStep() never has to handle a
    // null step.
    return new QWidget(stepArea_);
}

// A transition still under way is settled first, so that the step about to leave is visible and in
// place when its picture is taken.
void WelcomeView::showStep(OnboardingStep step, std::optional<OnboardingChange> change) {
    finishTransition();
    setAccessibleName(accessibilityName(step));
    progress_->setStep(step);
    refreshFooter();
    QWidget* leaving = current_;
    current_ = makeStep(step);
    current_->setGeometry(stepArea_->rect());
    current_->show();
    // The change is immediate when no kind of change is given, when there is nothing to leave, or
    // when the view is not on screen and an animation would go unseen.
    if (!change || leaving == nullptr || !isVisible()) {
        lastMotion_ = {false, 0};
        delete leaving;
        return;
    }
    lastMotion_ = onboardingMotion(*change, reducedMotion());
    QPixmap from = leaving->grab();
    delete leaving;
    // A layout normally waits for the event loop. Forcing it now puts the new step's children in
    // place before the picture is taken.
    if (QLayout* layout = current_->layout()) {
        layout->activate();
    }
    QPixmap to = current_->grab();
    // The new step takes input once it stands in place.
    current_->hide();
    // The sign follows the reading direction alone; going back is not marked by a reversed sign.
    transitionLayer_->start(std::move(from), std::move(to), lastMotion_.slides,
                            layoutDirection() == Qt::RightToLeft ? -1 : 1);
    transition_.setDuration(lastMotion_.durationMs);
    transition_.setEasingCurve(lastMotion_.slides ? QEasingCurve::OutCubic : QEasingCurve::Linear);
    transition_.start();
}

bool WelcomeView::transitionRunning() const {
    return transition_.state() == QAbstractAnimation::Running;
}

void WelcomeView::focusPracticeUnlessCovered() {
    // A completion panel that came up meanwhile keeps the focus: the field is beneath it.
    auto* trial = qobject_cast<ShortcutStep*>(current_);
    // The cast gives null on the other steps, so callers need not check which step is shown.
    if (trial != nullptr && overlay_ == nullptr) {
        trial->focusPractice();
    }
}

// Serves both as the handler for a finished animation and as the way to cut one short. With
// nothing running it merely hides a layer that is already hidden.
void WelcomeView::finishTransition() {
    if (transition_.state() != QAbstractAnimation::Stopped) {
        transition_.stop();
    }
    transitionLayer_->hide();
    // isHidden() is true for a step that was hidden explicitly, which showStep() does for the
    // length of a transition. A step that is only waiting for its window to appear does not count.
    if (current_ != nullptr && current_->isHidden()) {
        // The size is set again because resizeEvent() leaves the step alone during a transition,
        // and the window may have changed meanwhile.
        current_->setGeometry(stepArea_->rect());
        current_->show();
        if (trial_.practiceFocused) {
            focusPracticeUnlessCovered();
        }
    }
}

void WelcomeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The step area has no layout of its own (the transition moves its children).
    QTimer::singleShot(0, this, [this] {
        if (current_ != nullptr && !transitionRunning()) {
            current_->setGeometry(stepArea_->rect());
        }
    });
}

void WelcomeView::refreshFooter() {
    const auto conflict = shortcutConflictMessage(controller_.bindings().pttKeycode);
    primary_->setText(primaryFooterLabel(step_, conflict.has_value()));
    primary_->setEnabled(primaryFooterEnabled(step_, controller_.isSignedIn(), controller_.engineSettings(),
                                              controller_.installedModelIds()));
    back_->setVisible(step_ != OnboardingStep::welcome);
}

void WelcomeView::pressPrimary() {
    // The Return key arrives here without passing through the button, so a disabled button has to
    // be honoured explicitly.
    if (!primary_->isEnabled()) {
        return;
    }
    // With a conflicting key on the shortcut step, the press replaces the key and stays on the
    // step. Once the bindings no longer conflict, the same button advances.
    if (step_ == OnboardingStep::shortcut && shortcutConflictMessage(controller_.bindings().pttKeycode)) {
        useRightAlt();
    } else {
        advance();
    }
}

// With no next step the overlay is created once; further presses while it exists change nothing.
// step_ stays on the last step beneath it.
void WelcomeView::advance() {
    if (auto next = nextStep(step_)) {
        changeStep(*next, OnboardingChange::forward);
        return;
    }
    if (overlay_ != nullptr) {
        return;
    }
    lastMotion_ = onboardingMotion(OnboardingChange::toCompletion, reducedMotion());
    overlay_ = new CompletionOverlay([this] { leave(true); }, systemTray_, this);
    // The overlay receives its shortcut label and open issues through the same call that later
    // keeps them current.
    refreshOverlay();
}

void WelcomeView::refreshOverlay() {
    if (overlay_ != nullptr) {
        overlay_->show(shortcutLabel(ModifierMask{}, Keycode(controller_.bindings().pttKeycode)),
                       controller_.setupIssues());
    }
}

void WelcomeView::moveBack() {
    if (auto previous = previousStep(step_)) {
        changeStep(*previous, OnboardingChange::back);
    }
}

// Neither the label nor the step is changed here. They follow when the controller signals changed
// bindings, which refreshes the footer and the shortcut step.
void WelcomeView::useRightAlt() {
    // The bindings as they are at the click; only the push-to-talk key changes.
    StoredBindings bindings = controller_.bindings();
    bindings.pttKeycode = Keycode::rightOption.rawValue;
    UiController& controller = controller_;
    launch(this,
           [&controller, bindings]() -> QCoro::Task<> { co_await controller.updateBindings(bindings); });
}

// The saved position is cleared on both ways out, so a later onboarding begins at the first step.
// The callback comes last, and no member is used after it, since it may take the view down.
void WelcomeView::leave(bool completed) {
    defaults_.setInteger(UserDefaults::onboardingProgressStep, 0);
    if (completed) {
        Analytics::onboardingCompleted();
    }
    onContinue_();
}

void WelcomeView::showPrivacy() {
    // The factory receives its parent from openSheet() and passes on copies of the address and the
    // opener, so the sheet does not refer back to this view for them.
    const auto make = [this](QWidget* parent) -> QDialog* {
        return new PrivacySheet(websiteBase_, openUrl_, parent);
    };
    openSheet(privacySheet_, make, this);
}

void WelcomeView::showSignIn() {
    openSheet(signInSheet_, signInSheetFactory_, this);
}

void WelcomeView::keyPressEvent(QKeyEvent* event) {
    // Return is the primary button's (or, while it is up, the completion panel's); a text editor that
    // takes Return itself never lets it reach here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (overlay_ != nullptr) {
            // Clicking the button in code runs the same handler as a mouse click, so both ways of
            // completing share one path.
            overlay_->button()->click();
        } else {
            pressPrimary();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void WelcomeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QLinearGradient base(area.topLeft(), area.bottomRight());
    base.setColorAt(0, PelmTheme::background());
    base.setColorAt(0.5, PelmTheme::elevated());
    base.setColorAt(1, PelmTheme::background());
    painter.fillRect(area, base);
    // Two blurred circles of colour: a radial fade reaching out as far as the blur spreads.
    auto glow = [&painter, &area](const QColor& colour, qreal diameter, qreal blur, QPointF offset) {
        const QPointF centre = area.center() + offset;
        const qreal reach = diameter / 2 + blur;
        QRadialGradient gradient(centre, reach);
        gradient.setColorAt(0, colour);
        gradient.setColorAt(diameter / 2 / reach * 0.6, colour);
        gradient.setColorAt(1, withOpacity(colour, 0));
        painter.fillRect(QRectF(centre.x() - reach, centre.y() - reach, 2 * reach, 2 * reach), gradient);
    };
    // Offsets count from the centre of the view, so one glow sits to the upper left and the other
    // to the lower right at any window size.
    glow(withOpacity(PelmTheme::cyan(), 0.07), 420, 100, QPointF(-330, -260));
    glow(withOpacity(PelmTheme::blue(), 0.055), 360, 110, QPointF(360, 260));
}

}  // namespace pelm
