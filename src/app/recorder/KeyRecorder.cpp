#include "app/recorder/KeyRecorder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/design/Launch.h"
#include "app/design/PelmTheme.h"
#include "app/design/Typography.h"
#include "app/recorder/X11FocusDeparture.h"
#include "hotkey/ModifierMask.h"
#include "hotkey/ShortcutLabel.h"
#include "platform/linux/X11KeyCodes.h"

namespace pelm {

namespace {

constexpr std::uint64_t kDeviceIndependentMask = 0xFFFF0000;
constexpr std::uint64_t kCapsLockFlag = 0x10000;

// X core modifier bits.
constexpr std::uint32_t kXShift = 1U << 0;
constexpr std::uint32_t kXLock = 1U << 1;
constexpr std::uint32_t kXControl = 1U << 2;
constexpr std::uint32_t kXMod1 = 1U << 3;
constexpr std::uint32_t kXMod4 = 1U << 6;
constexpr std::uint32_t kXMod5 = 1U << 7;

// The modifier keys: right and left Super, Shift, Alt and Ctrl, and Fn; Caps Lock (57) is not one.
bool isSingleModifierKey(std::uint16_t keycode) {
    return keycode >= 54 && keycode <= 63 && keycode != 57;
}

// A modifier key's own press (Caps Lock included) is never the key of a combination.
bool isModifierKey(std::uint16_t keycode) {
    return keycode >= 54 && keycode <= 63;
}

}  // namespace

KeyRecorder::KeyRecorder(Mode mode, OnCapture onCapture, QWidget* parent)
    : QAbstractButton(parent), mode_(mode), onCapture_(std::move(onCapture)) {
    setObjectName(QStringLiteral("keyRecorder"));
    // A button's default width policy would keep it from shrinking below its text.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(28);
    setMinimumWidth(160);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Shortcut recorder"));
    setAccessibleDescription(labelText());
    // The pointer and the keys start recording themselves; a click arrives only from click(), which is
    // what a screen reader's press action calls.
    connect(this, &QAbstractButton::clicked, this, &KeyRecorder::startRecording);
}

KeyRecorder::~KeyRecorder() {
    stopRecording();
}

QString KeyRecorder::describe(std::uint16_t keycode, std::uint64_t mods) {
    return shortcutLabel(ModifierMask(mods), Keycode(keycode));
}

QString KeyRecorder::keyName(std::uint16_t keycode) {
    return keyLabel(Keycode(keycode));
}

std::uint64_t KeyRecorder::cgFlags(std::uint64_t flags) {
    return ModifierMask::from(flags).rawValue();
}

std::uint64_t KeyRecorder::flagsFromX11State(std::uint32_t state) {
    std::uint64_t flags = 0;
    if ((state & kXShift) != 0) {
        flags |= ModifierMask::shift.rawValue();
    }
    if ((state & kXLock) != 0) {
        flags |= kCapsLockFlag;
    }
    if ((state & kXControl) != 0) {
        flags |= ModifierMask::control.rawValue();
    }
    if ((state & (kXMod1 | kXMod5)) != 0) {
        flags |= ModifierMask::option.rawValue();
    }
    if ((state & kXMod4) != 0) {
        flags |= ModifierMask::command.rawValue();
    }
    return flags;
}

QString KeyRecorder::labelText() const {
    if (recording_) {
        return QStringLiteral("Press keys\u2026");
    }
    return captured_.isEmpty() ? QStringLiteral("Change shortcut") : captured_;
}

QSize KeyRecorder::sizeHint() const {
    const QFontMetrics metrics(systemFont(12, QFont::Medium));
    return {std::max(160, metrics.horizontalAdvance(labelText()) + 16), 28};
}

QSize KeyRecorder::minimumSizeHint() const {
    return {160, 28};
}

void KeyRecorder::mousePressEvent(QMouseEvent* event) {
    event->accept();
    startRecording();
}

void KeyRecorder::keyPressEvent(QKeyEvent* event) {
    const bool activates =
        event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!recording_ && activates && !event->isAutoRepeat()) {
        event->accept();
        startRecording();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KeyRecorder::hideEvent(QHideEvent* event) {
    stopRecording();
    QWidget::hideEvent(event);
}

void KeyRecorder::focusOutEvent(QFocusEvent* event) {
    // Keys typed from now on go elsewhere, where the hotkeys must work again.
    stopRecording();
    QAbstractButton::focusOutEvent(event);
}

void KeyRecorder::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        stopRecording();
    }
    QAbstractButton::changeEvent(event);
}

void KeyRecorder::startRecording() {
    if (isActive()) {
        return;
    }
    // Leaving the recorder ends the recording, so it holds the focus (a screen reader's press gives none).
    setFocus(Qt::OtherFocusReason);
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    departure_ = std::make_unique<X11FocusDeparture>(*this, [this] { stopRecording(); });
    if (!hold_) {
        beginRecording();
        return;
    }
    holdPending_ = true;
    launch(this, [self = QPointer<KeyRecorder>(this), hold = hold_]() -> QCoro::Task<> {
        std::shared_ptr<void> held = co_await hold();
        // A recorder hidden or destroyed meanwhile no longer wants it: dropping it lets go.
        if (self && self->holdPending_) {
            self->held_ = std::move(held);
            self->beginRecording();
        }
    });
}

void KeyRecorder::beginRecording() {
    holdPending_ = false;
    recording_ = true;
    showState();
}

void KeyRecorder::stopRecording() {
    if (!isActive()) {
        return;
    }
    holdPending_ = false;
    recording_ = false;
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    held_.reset();
    departure_.reset();
    showState();
}

void KeyRecorder::showState() {
    setAccessibleDescription(labelText());
    updateGeometry();
    update();
}

std::optional<std::pair<std::uint16_t, std::uint64_t>> KeyRecorder::accepts(const QKeyEvent& event) const {
    if (event.isAutoRepeat() || event.nativeScanCode() > 255) {
        return std::nullopt;
    }
    const auto keycode = macKeycodeFromX11(static_cast<std::uint8_t>(event.nativeScanCode()));
    if (!keycode) {
        return std::nullopt;
    }
    const std::uint64_t flags = flagsFromX11State(event.nativeModifiers()) & kDeviceIndependentMask;
    if (mode_ == Mode::combo) {
        if (flags == 0 || isModifierKey(*keycode)) {
            return std::nullopt;
        }
    } else if (!isSingleModifierKey(*keycode)) {
        return std::nullopt;
    }
    return std::pair{*keycode, cgFlags(flags)};
}

bool KeyRecorder::cancels(const QKeyEvent& event) {
    return event.key() == Qt::Key_Escape && (event.modifiers() & ~Qt::KeypadModifier) == 0 &&
           cgFlags(flagsFromX11State(event.nativeModifiers())) == 0;
}

bool KeyRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (isActive() && filterWhileActive(watched, event)) {
        return true;
    }
    return QAbstractButton::eventFilter(watched, event);
}

bool KeyRecorder::filterWhileActive(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        // A click on the recorder keeps it recording; one anywhere else in the application turns away.
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget != this && !isAncestorOf(widget)) {
            stopRecording();
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    const auto& key = *static_cast<QKeyEvent*>(event);
    if (cancels(key)) {
        // Claimed as a shortcut override too, so that no Escape shortcut acts on it.
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            stopRecording();
        }
        return true;
    }
    if (!recording_) {
        return false;
    }
    const auto taken = accepts(key);
    if (!taken) {
        return false;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Claim the key, so that no shortcut fires before the press reaches this filter.
        event->accept();
        return true;
    }
    const auto [keycode, flags] = *taken;
    captured_ = mode_ == Mode::combo ? describe(keycode, flags) : keyName(keycode);
    stopRecording();
    if (onCapture_) {
        onCapture_(keycode, flags);
    }
    return true;
}

void KeyRecorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    painter.fillPath(shape, palette().color(QPalette::Base));
    const bool highlighted = recording_ || hasFocus();
    painter.setPen(
        QPen(highlighted ? PelmTheme::cyan() : palette().color(QPalette::Mid), highlighted ? 1.5 : 1));
    painter.drawPath(shape);
    const bool placeholder = !recording_ && captured_.isEmpty();
    painter.setPen(placeholder ? PelmTheme::textSecondary() : PelmTheme::textPrimary());
    painter.setFont(systemFont(12, QFont::Medium));
    painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter, labelText());
}

}  // namespace pelm
