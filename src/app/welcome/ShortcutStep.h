#pragma once
// The shortcut trial: the push-to-talk key and a way to change it, advice for a risky key, and a
// practice editor that a real dictation types into, with the live level, the state and a confirmation
// once the trial has produced text. While the setup is incomplete, chips name what is missing instead.

#include <QColor>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "app/controller/SessionUIState.h"

namespace pelm {

class UiController;
class RoundedPanel;
class LiveWaveform;
class KeyRecorder;

// What the trial shows and keeps while the onboarding is on screen (the step itself is rebuilt on
// each visit).
struct ShortcutTrialState {
    QString practiceText;
    bool showingShortcutEditor = false;
    bool practiceFocused = false;
};

QString shortcutStatus(const SessionUIState& state);
// The practice editor's outline: cyan while recording, the hairline while nothing was written, green
// once the trial has produced text.
enum class PracticeBorder { recording, neutral, success };
PracticeBorder practiceBorder(const SessionUIState& state, const QString& practiceText,
                              const QString& finalText);
QColor practiceBorderColor(PracticeBorder border);
// Any text in the editor, or a last final text, counts as success.
bool trialSucceeded(const QString& practiceText, const QString& finalText);
bool setupComplete(bool microphone, bool engineReady, bool accessibility);

class ShortcutStep : public QWidget {
    Q_OBJECT

public:
    ShortcutStep(UiController& controller, ShortcutTrialState& state, QWidget* parent = nullptr);

    QPlainTextEdit* practiceEditor() const noexcept { return editor_; }
    // Gives the practice editor the keyboard focus when it is on screen.
    void focusPractice();

private:
    void refresh();
    void refreshLevel();
    void capture(std::uint16_t keycode);

    UiController& controller_;
    ShortcutTrialState& state_;
    QLabel* keyCap_ = nullptr;
    QWidget* recordingLabel_ = nullptr;
    QPushButton* editorToggle_ = nullptr;
    RoundedPanel* conflictRow_ = nullptr;
    QLabel* conflictText_ = nullptr;
    RoundedPanel* recorderPanel_ = nullptr;
    KeyRecorder* recorder_ = nullptr;
    RoundedPanel* editorFrame_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* placeholder_ = nullptr;
    RoundedPanel* setupPanel_ = nullptr;
    QWidget* chips_ = nullptr;
    QWidget* statusRow_ = nullptr;
    LiveWaveform* waveform_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* success_ = nullptr;
};

}  // namespace pelm
