/*
 * Records one modifier key as a shortcut. A click starts the recording, which puts an event filter
 * on the whole application, so the key press is seen whichever widget has the focus.
 * capturedModifier() picks out the wanted keys, and captured() reports the code. startRecording()
 * and stopRecording() switch the recording_ flag and the filter together, and each does nothing
 * when already in its state.
 */
#include "app/welcome/ModifierKeyRecorder.h"

#include <array>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/design/PelmTheme.h"
#include "app/design/Typography.h"
#include "hotkey/ShortcutLabel.h"
#include "platform/linux/X11KeyCodes.h"

namespace pelm {

namespace {

// Right and left Super, both Shifts, both Alts, both Ctrls; Fn does not exist on an X keyboard.
constexpr std::array<std::uint16_t, 8> kModifierCodes{54, 55, 56, 58, 59, 60, 61, 62};

}  // namespace

std::optional<std::uint16_t> capturedModifier(const QKeyEvent& event) {
    const quint32 scanCode = event.nativeScanCode();
    // An X key code fits in one byte and 0 means none. Without the upper limit the cast below
    // would wrap, and 306 would pass as 50.
    if (scanCode == 0 || scanCode > 255) {
        return std::nullopt;
    }
    const auto code = macKeycodeFromX11(static_cast<std::uint8_t>(scanCode));
    if (!code || std::find(kModifierCodes.begin(), kModifierCodes.end(), *code) == kModifierCodes.end()) {
        return std::nullopt;
    }
    return code;
}

ModifierKeyRecorder::ModifierKeyRecorder(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(QStringLiteral("Shortcut recorder"));
}

ModifierKeyRecorder::~ModifierKeyRecorder() {
    stopRecording();
}

QString ModifierKeyRecorder::text() const {
    if (recording_) {
        return QStringLiteral("Press keys…");
    }
    if (lastCaptured_) {
        return keyLabel(Keycode(*lastCaptured_));
    }
    return QStringLiteral("Change shortcut");
}

void ModifierKeyRecorder::startRecording() {
    if (!recording_) {
        recording_ = true;
        qApp->installEventFilter(this);
        update();
    }
}

void ModifierKeyRecorder::stopRecording() {
    if (recording_) {
        recording_ = false;
        qApp->removeEventFilter(this);
        update();
    }
}

bool ModifierKeyRecorder::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto code = capturedModifier(*static_cast<QKeyEvent*>(event));
    if (!code) {
        return false;
    }
    lastCaptured_ = code;
    // Stopped before the signal goes out, so a slot finds the recorder idle and may start it
    // again.
    stopRecording();
    emit captured(*code);
    // Swallows the press, so the focused widget does not act on it too.
    return true;
}

void ModifierKeyRecorder::mousePressEvent(QMouseEvent*) {
    startRecording();
}

void ModifierKeyRecorder::hideEvent(QHideEvent* event) {
    // A hidden box must not go on taking the application's key presses.
    stopRecording();
    QWidget::hideEvent(event);
}

void ModifierKeyRecorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // Inset by half a pixel so that the thin outline falls on whole pixels.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(box, PelmTheme::surface());
    painter.setPen(QPen(recording_ ? PelmTheme::cyan() : QColor(0, 0, 0, 40), recording_ ? 1.5 : 1));
    painter.drawPath(box);
    painter.setFont(textStyleFont(TextStyle::callout));
    painter.setPen(recording_ ? PelmTheme::cyan() : PelmTheme::textPrimary());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace pelm
