#pragma once
// KeyRecorder: the control that records a new shortcut. Click it, press the keys, and it hands the key
// (a macOS virtual key code, as bindings store keys) and the modifier flags (ModifierMask bits) to its
// owner. Two modes: one modifier key on its own (push-to-talk), or a key pressed with modifiers
// (hands-free and the wand).
//
// While recording, an application-wide key filter sees every key press first; a press the recorder
// takes goes nowhere else. The owner's hold (setHoldWhileRecording) is kept for as long as the recording
// lasts: with it the hotkeys rest, so that the keyboard tap lets the bound keys through to the recorder
// and no dictation starts meanwhile. A click asks for the hold, and the recording (with "Press keys…")
// begins only once the hold is in force: a key pressed after the recorder says it records reaches it. With
// the keyboard focus, Space or Return starts recording, and so does a click() (an assistive technology's
// press action, which also gives it the focus): it is a button to the screen reader. The recorder listens
// inside the application only, and the hold turns off every hotkey on the desktop, so the recording (or
// the hold still on its way) ends as soon as the user turns elsewhere: Escape without modifiers cancels it,
// and so do the recorder's loss of the focus, the window's loss of the X keyboard focus (at once, not when
// Qt gets round to deactivating the window), a click anywhere else in the application, and hiding or
// destroying the control; a capture ends it too. A cancelled recording leaves the label as it was. There is
// no time-out. The X key code is turned into the key code by the one table the keyboard tap uses; the
// modifier flags come from the X modifier state of the press (the state before it), where Num Lock never
// counts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QCoroTask>
#include <QString>

class QKeyEvent;

namespace pelm {

class X11FocusDeparture;

class KeyRecorder : public QAbstractButton {
    Q_OBJECT

public:
    enum class Mode { singleModifier, combo };
    using OnCapture = std::function<void(std::uint16_t keycode, std::uint64_t flags)>;
    // Called as a recording is asked for; resumes with a handle once the hold is in force, which the
    // recorder keeps until the recording ends.
    using Hold = std::function<QCoro::Task<std::shared_ptr<void>>()>;

    KeyRecorder(Mode mode, OnCapture onCapture, QWidget* parent = nullptr);
    ~KeyRecorder() override;

    // The owner's later updates replace only the action.
    void setOnCapture(OnCapture onCapture) { onCapture_ = std::move(onCapture); }
    void setHoldWhileRecording(Hold hold) { hold_ = std::move(hold); }

    // Recording, with the owner's hold in force.
    bool isRecording() const { return recording_; }
    QString labelText() const;

    // The one text form of a binding: "Ctrl+Alt+D", "Right Alt".
    static QString describe(std::uint16_t keycode, std::uint64_t mods);
    static QString keyName(std::uint16_t keycode);
    // Keeps the shift, control, option, command and function bits; drops Caps Lock, keypad and the rest.
    static std::uint64_t cgFlags(std::uint64_t flags);
    // The device-independent event flags of an X modifier state: Shift, Lock (Caps Lock, 0x10000),
    // Control, Mod1 (Alt) and Mod5 (AltGr) as option, Mod4 (Super) as command; Mod2 (Num Lock) and the
    // button bits never.
    static std::uint64_t flagsFromX11State(std::uint32_t state);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Asks for the owner's hold and records once it is in force.
    void startRecording();
    // Whether the recording is asked for or running.
    bool isActive() const { return recording_ || holdPending_; }
    void beginRecording();
    void stopRecording();
    void showState();
    // The key code and flags the press gives in this mode, or none when the press is not taken.
    std::optional<std::pair<std::uint16_t, std::uint64_t>> accepts(const QKeyEvent& event) const;
    // Escape without modifiers (Caps Lock and Num Lock do not count).
    static bool cancels(const QKeyEvent& event);
    // The filtered event for a recording under way: a key to take or to cancel with, or a click elsewhere.
    bool filterWhileActive(QObject* watched, QEvent* event);

    Mode mode_;
    OnCapture onCapture_;
    Hold hold_;
    std::shared_ptr<void> held_;
    std::unique_ptr<X11FocusDeparture> departure_;  // while the recording is asked for or runs
    bool holdPending_ = false;                      // the hold is asked for and not in force yet
    bool recording_ = false;
    bool filtering_ = false;
    QString captured_;
};

}  // namespace pelm
