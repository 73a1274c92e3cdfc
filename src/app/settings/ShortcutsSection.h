#pragma once
// "Shortcuts": the push-to-talk key and its response time, the Magic Wand combination, the hands-free
// combination and its silence time-out, and the warning when the hands-free combination collides with
// a desktop shortcut. Each change hands the controller a copy of its bindings with only that change.
//
// Each row records with the shared `KeyRecorder`, unless the host gives another (SettingsHooks::recorder).
// A `KeyRecorder` holds the hotkeys while it records, so that it receives the bound keys too.

#include <cstdint>

#include <QWidget>

#include "app/settings/SettingsHooks.h"
#include "storage/StoredBindings.h"

class QLabel;

namespace pelm {

class SegmentedPicker;
class SymbolLabel;
class UiController;

// A binding's text beside its recorder.
class ShortcutRow : public QWidget {
    Q_OBJECT

public:
    // `recorderName` names the recorder for assistive technology.
    ShortcutRow(const QString& title, const QString& recorderName, ShortcutCaptureMode mode,
                const SettingsHooks& hooks, ShortcutCaptured captured, QWidget* parent = nullptr);
    void setBinding(const QString& text);
    QWidget* recorder() const noexcept { return recorder_; }

private:
    QLabel* binding_;
    QWidget* recorder_;
};

class ShortcutsSection : public QWidget {
    Q_OBJECT

public:
    ShortcutsSection(UiController& controller, const SettingsHooks& hooks, QWidget* parent = nullptr);

    void refresh();

private:
    template <typename Edit>
    void change(Edit edit);
    // A Magic Wand or hands-free capture: taken only with a modifier.
    void captureCombination(std::uint16_t keycode, std::uint64_t flags, bool wand);

    UiController& controller_;
    ShortcutRow* ptt_;
    SegmentedPicker* response_;
    ShortcutRow* wand_;
    QLabel* wandCaption_;
    ShortcutRow* combo_;
    SegmentedPicker* silence_;
    QLabel* modifierHint_;
    SymbolLabel* conflict_;
};

}  // namespace pelm
