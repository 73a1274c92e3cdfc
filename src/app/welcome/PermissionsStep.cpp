/*
 * Builds the two permission cards and keeps each in step with the controller's grant state and a
 * stored skipped flag. A card creates its widgets once; after that refresh() updates them from
 * presentation(), which passes the current state through the pure presentPermissionCard(). A click
 * on the request button, a grant signal from the controller or a change of the card's own skipped
 * key leads back to refresh(). The request itself goes straight to the controller, while "Check
 * again" re-reads the permissions in a coroutine and may clear the skipped flag.
 */
#include "app/welcome/PermissionsStep.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/controller/UiController.h"
#include "app/design/Launch.h"
#include "app/design/Motion.h"
#include "app/design/PelmTheme.h"
#include "app/design/Typography.h"
#include "app/design/UserDefaults.h"
#include "app/welcome/ButtonStyles.h"
#include "app/welcome/OnboardingComponents.h"

namespace pelm {

namespace {

// What differs between the two cards; skippedKey names the stored flag a card reads and watches.
struct PermissionTexts {
    QString icon;
    QColor tint;
    QString title;
    QString detail;
    QString skippedDetail;
    QString actionLabel;
    QString skippedKey;
};

PermissionTexts textsFor(Permission permission) {
    if (permission == Permission::microphone) {
        return {QStringLiteral("mic.fill"),
                PelmTheme::cyan(),
                QStringLiteral("Microphone"),
                QStringLiteral("Used only while you’re actively dictating."),
                QStringLiteral("Dictation stays unavailable until microphone access is enabled."),
                QStringLiteral("Enable microphone"),
                UserDefaults::onboardingSkippedMicrophone};
    }
    return {
        QStringLiteral("accessibility"),
        PelmTheme::blue(),
        QStringLiteral("Accessibility & pasting"),
        QStringLiteral("Lets the shortcut work globally and places finished text into the app you’re using."),
        QStringLiteral("Global shortcuts and automatic pasting stay unavailable until enabled."),
        QStringLiteral("Open Settings"),
        UserDefaults::onboardingSkippedAccessibility};
}

}  // namespace

// Granted wins over the other inputs. With skipped and requested both true, an ungranted card
// shows its own icon, the skipped text and "Check again"; once granted it shows the checkmark, the
// usual detail and "Allowed", even if the skipped flag is still stored.
PermissionCardPresentation presentPermissionCard(const QString& icon, bool granted, bool skipped,
                                                 bool requested) {
    return {granted ? QStringLiteral("checkmark") : icon, skipped && !granted, granted,
            !granted && requested};
}

// The flags are looked at only after the await, so the tests read the refreshed grants. A
// permission that is still missing keeps its flag. Both references are used after the suspension,
// so the controller and the defaults must outlive the task.
QCoro::Task<> refreshPermissionsAndClearSkipped(UiController& controller, UserDefaults& defaults,
                                                bool clearMicrophone, bool clearAccessibility) {
    co_await controller.refreshPermissions();
    if (clearMicrophone && controller.micPermissionGranted()) {
        defaults.setBoolean(UserDefaults::onboardingSkippedMicrophone, false);
    }
    if (clearAccessibility && controller.accessibilityGranted()) {
        defaults.setBoolean(UserDefaults::onboardingSkippedAccessibility, false);
    }
}

PermissionCard::PermissionCard(Permission permission, UiController& controller, UserDefaults& defaults,
                               QWidget* parent)
    : RoundedPanel(18, parent), permission_(permission), controller_(controller), defaults_(defaults) {
    const PermissionTexts texts = textsFor(permission);
    setObjectName(permission == Permission::microphone ? QStringLiteral("microphoneCard")
                                                       : QStringLiteral("accessibilityCard"));
    setFill(QBrush(withOpacity(PelmTheme::surface(), 0.68)));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(18);

    iconBack_ = new RoundedPanel(15, this);
    iconBack_->setFixedSize(52, 52);
    auto* tileLayout = new QHBoxLayout(iconBack_);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    iconTile_ = symbolLabel(texts.icon, texts.tint, 23, iconBack_);
    iconTile_->setObjectName(QStringLiteral("iconTile"));
    tileLayout->addWidget(iconTile_, 0, Qt::AlignCenter);
    row->addWidget(iconBack_, 0, Qt::AlignVCenter);

    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(5);
    QFont titleFont = textStyleFont(TextStyle::title3);
    titleFont.setWeight(QFont::DemiBold);
    textColumn->addWidget(textLabel(texts.title, titleFont, PelmTheme::textPrimary(), this));
    detail_ =
        textLabel(texts.detail, textStyleFont(TextStyle::callout), PelmTheme::textSecondary(), this, true);
    detail_->setObjectName(QStringLiteral("detail"));
    textColumn->addWidget(detail_);
    row->addLayout(textColumn, 1);
    row->addSpacing(20);

    QFont allowedFont = textStyleFont(TextStyle::callout);
    allowedFont.setWeight(QFont::DemiBold);
    allowed_ = symbolTextLabel(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Allowed"),
                               allowedFont, PelmTheme::success(), this);
    allowed_->setObjectName(QStringLiteral("allowed"));
    auto* allowedFrame = new QWidget(this);
    allowedFrame->setFixedWidth(138);
    auto* allowedLayout = new QHBoxLayout(allowedFrame);
    allowedLayout->setContentsMargins(0, 0, 0, 0);
    // Adding allowed_ to this layout makes allowedFrame its parent, and refresh() relies on that:
    // it hides allowed_->parentWidget(), which would be the whole card if the label stayed a
    // direct child.
    allowedLayout->addWidget(allowed_, 0, Qt::AlignCenter);
    row->addWidget(allowedFrame);

    actions_ = new QWidget(this);
    // Either this 164 px column or the 138 px "Allowed" frame is visible, not both. A hidden
    // widget takes no room in the row, so the text column gains the 26 px difference once the
    // permission is granted.
    actions_->setFixedWidth(164);
    auto* actionColumn = new QVBoxLayout(actions_);
    actionColumn->setContentsMargins(0, 0, 0, 0);
    actionColumn->setSpacing(7);
    request_ = prominentButton(texts.actionLabel, texts.tint, ControlSize::large, actions_);
    request_->setObjectName(QStringLiteral("request"));
    actionColumn->addWidget(request_, 0, Qt::AlignCenter);
    QFont checkFont = textStyleFont(TextStyle::caption);
    checkFont.setWeight(QFont::Medium);
    checkAgain_ = linkButton(QStringLiteral("Check again"), checkFont, PelmTheme::cyan(), actions_);
    checkAgain_->setObjectName(QStringLiteral("checkAgain"));
    actionColumn->addWidget(checkAgain_, 0, Qt::AlignCenter);
    row->addWidget(actions_);

    connect(request_, &QPushButton::clicked, this, [this] {
        // Set before refresh() so that "Check again" appears at once, without waiting for the
        // outcome of the request. Nothing resets it, so the button stays on offer for the life of
        // this card while the permission is missing.
        actionRequested_ = true;
        refresh();
        if (permission_ == Permission::microphone) {
            controller_.requestMicrophone();
        } else {
            controller_.requestAccessibility();
        }
    });
    connect(checkAgain_, &QPushButton::clicked, this, [this] {
        const bool microphone = permission_ == Permission::microphone;
        // The coroutine captures these references and a bool instead of the card, so its body
        // touches no card members after the await. Each card clears only its own flag: the
        // microphone card passes true and false, the other one false and true.
        UiController& controller = controller_;
        UserDefaults& defaults = defaults_;
        launch(this, [&controller, &defaults, microphone]() -> QCoro::Task<> {
            co_await refreshPermissionsAndClearSkipped(controller, defaults, microphone, !microphone);
        });
    });
    connect(&controller_,
            permission == Permission::microphone ? &UiController::micPermissionGrantedChanged
                                                 : &UiController::accessibilityGrantedChanged,
            this, &PermissionCard::refresh);
    // The signal carries the key that changed; filtering on it keeps one card's flag from
    // refreshing the other card.
    connect(&defaults_, &UserDefaults::changed, this, [this, key = texts.skippedKey](const QString& changed) {
        if (changed == key) {
            refresh();
        }
    });
    // Comes last because refresh() uses the widgets created above.
    refresh();
}

bool PermissionCard::granted() const {
    return permission_ == Permission::microphone ? controller_.micPermissionGranted()
                                                 : controller_.accessibilityGranted();
}

bool PermissionCard::skipped() const {
    return defaults_.boolean(textsFor(permission_).skippedKey);
}

PermissionCardPresentation PermissionCard::presentation() const {
    return presentPermissionCard(textsFor(permission_).icon, granted(), skipped(), actionRequested_);
}

void PermissionCard::refresh() {
    const PermissionTexts texts = textsFor(permission_);
    const PermissionCardPresentation shown = presentation();
    const QColor accent = shown.showsAllowed ? PelmTheme::success() : texts.tint;
    setSymbol(iconTile_, shown.symbol, accent, 23);
    // Compared before shownGranted_ is overwritten below. It is empty on the constructor's call,
    // so a new card appears without a bounce; later the icon bounces when the grant flips in
    // either direction, but not for a click or a change of the skipped flag.
    if (shownGranted_.has_value() && *shownGranted_ != shown.showsAllowed && !reducedMotion()) {
        bounceIcon(shown.symbol, accent);
    }
    shownGranted_ = shown.showsAllowed;
    iconBack_->setFill(QBrush(withOpacity(accent, 0.1)));
    detail_->setText(shown.showsSkippedDetail ? texts.skippedDetail : texts.detail);
    allowed_->parentWidget()->setVisible(shown.showsAllowed);
    actions_->setVisible(!shown.showsAllowed);
    checkAgain_->setVisible(shown.showsCheckAgain);
    setStroke(shown.showsAllowed ? withOpacity(PelmTheme::success(), 0.2) : PelmTheme::hairline());
}

// Goes from 23 to 29 and back to 23 px in 360 ms, ending at the size refresh() sets. OutQuad bends
// the progress of the whole run, so the peak at 0.4 comes after about 80 ms and the settling takes
// the rest. Symbol and colour are copied, so each frame draws the state that started the bounce.
void PermissionCard::bounceIcon(const QString& symbol, const QColor& color) {
    auto* bounce = new QVariantAnimation(this);
    bounce->setDuration(360);
    bounce->setStartValue(23.0);
    bounce->setKeyValueAt(0.4, 29.0);
    bounce->setEndValue(23.0);
    bounce->setEasingCurve(QEasingCurve::OutQuad);
    connect(bounce, &QVariantAnimation::valueChanged, iconTile_, [this, symbol, color](const QVariant& size) {
        setSymbol(iconTile_, symbol, color, qRound(size.toReal()));
    });
    bounce->start(QAbstractAnimation::DeleteWhenStopped);
}

PermissionsStep::PermissionsStep(UiController& controller, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent) {
    auto [column, layout] = makeStepColumn(this, QStringLiteral("Let’s get Pelm ready"), 22);
    auto* cards = new QVBoxLayout;
    cards->setSpacing(14);
    cards->addWidget(new PermissionCard(Permission::microphone, controller, defaults, column));
    cards->addWidget(new PermissionCard(Permission::accessibility, controller, defaults, column));
    layout->addLayout(cards);
    // Takes up the spare height so the cards stay at the top under the heading.
    layout->addStretch(1);
}

}  // namespace pelm
