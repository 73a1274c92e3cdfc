/*
 * Shows the stored shortcut bindings and turns recorded keys and picker choices into new ones.
 * Data runs in a loop: a capture or a pick goes through change, which sends an edited copy of the
 * bindings to the controller, and the controller's signals lead to refresh, which reads everything
 * again. The handlers never write a binding's text themselves, so the rows show what the
 * controller holds and not what was just pressed. Combination captures pass a modifier check
 * first.
 */
#include "app/settings/ShortcutsSection.h"

#include <vector>

#include <QHBoxLayout>

#include "app/controller/UiController.h"
#include "app/design/Launch.h"
#include "app/design/PelmTheme.h"
#include "app/recorder/KeyRecorder.h"
#include "app/settings/SettingsRules.h"
#include "app/settings/SettingsWidgets.h"
#include "hotkey/ModifierMask.h"

namespace pelm {
namespace {

// Keeps the order and drops the values, so a picker index is also an index into the timing table.
// The handlers for picked depend on that.
std::vector<SegmentedPicker::Option> pickerOptions(std::span<const TimingOption> options) {
    std::vector<SegmentedPicker::Option> made;
    for (const TimingOption& option : options) {
        made.push_back({option.label, {}});
    }
    return made;
}

// The system's orange.
QColor orange() {
    return QColor(255, 149, 0);
}

}  // namespace

ShortcutRow::ShortcutRow(const QString& title, const QString& recorderName, ShortcutCaptureMode mode,
                         const SettingsHooks& hooks, ShortcutCaptured captured, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* label = makeText(title, TextStyle::body, PelmTheme::textPrimary(), this);
    label->setWordWrap(false);
    layout->addWidget(label);
    layout->addStretch(1);
    binding_ = makeText({}, TextStyle::body, PelmTheme::textPrimary(), this);
    binding_->setObjectName(QStringLiteral("shortcutText"));
    binding_->setWordWrap(false);
    QFont medium = binding_->font();
    medium.setWeight(QFont::Medium);
    binding_->setFont(medium);
    layout->addWidget(binding_);
    // A recorder supplied by the host takes precedence over the shared one. The callback is moved
    // in both branches, but just one of them runs, so it is handed over once.
    recorder_ = hooks.recorder ? hooks.recorder(mode, std::move(captured), this)
                               : new KeyRecorder(mode, std::move(captured), this);
    recorder_->setMinimumWidth(160);
    recorder_->setAccessibleName(recorderName);
    layout->addWidget(recorder_);
}

void ShortcutRow::setBinding(const QString& text) {
    binding_->setText(text);
}

ShortcutsSection::ShortcutsSection(UiController& controller, const SettingsHooks& hooks, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    SettingsGroup* group = SettingsGroup::fill(this, QStringLiteral("Shortcuts"));

    ptt_ = new ShortcutRow(
        QStringLiteral("Hotkey"), QStringLiteral("Push-to-talk key"), ShortcutCaptureMode::singleModifier,
        hooks,
        [this](std::uint16_t keycode, std::uint64_t) {
            // Push-to-talk is one key: the modifiers held with it do not count.
            change([keycode](StoredBindings& bindings) { bindings.pttKeycode = keycode; });
        },
        this);
    ptt_->setObjectName(QStringLiteral("pttRow"));
    group->addRow(ptt_);

    // A local list is enough, because the picker copies the texts into its buttons while it is
    // being built.
    const auto responseOptions = pickerOptions(pttResponseOptions());
    response_ = new SegmentedPicker(QStringLiteral("Push-to-talk response"), responseOptions, this);
    response_->setObjectName(QStringLiteral("pttResponse"));
    connect(response_, &SegmentedPicker::picked, this, [this](int index) {
        // The index leads back to the table the labels came from: picking "Deliberate" gives index
        // 2 and stores 250.
        const std::int64_t value = pttResponseOptions()[static_cast<std::size_t>(index)].value;
        change([value](StoredBindings& bindings) { bindings.pttMinHoldMs = value; });
    });
    group->addRow(response_);
    group->addRow(makeDivider(this));

    group->addRow(
        makeText(QStringLiteral("Magic Wand"), TextStyle::headline, PelmTheme::textPrimary(), this));
    // Both combination rows share captureCombination; its last argument says which pair of fields
    // is written, true for the wand and false for hands-free.
    wand_ = new ShortcutRow(
        QStringLiteral("Hotkey"), QStringLiteral("Magic Wand shortcut"), ShortcutCaptureMode::combo, hooks,
        [this](std::uint16_t keycode, std::uint64_t flags) { captureCombination(keycode, flags, true); },
        this);
    wand_->setObjectName(QStringLiteral("wandRow"));
    group->addRow(wand_);
    wandCaption_ = makeCaption({}, this);
    wandCaption_->setObjectName(QStringLiteral("wandCaption"));
    group->addRow(wandCaption_);
    group->addRow(makeDivider(this));

    group->addRow(
        makeText(QStringLiteral("Hands-free"), TextStyle::headline, PelmTheme::textPrimary(), this));
    combo_ = new ShortcutRow(
        QStringLiteral("Combo"), QStringLiteral("Hands-free shortcut"), ShortcutCaptureMode::combo, hooks,
        [this](std::uint16_t keycode, std::uint64_t flags) { captureCombination(keycode, flags, false); },
        this);
    combo_->setObjectName(QStringLiteral("comboRow"));
    group->addRow(combo_);
    const auto silenceChoices = pickerOptions(silenceOptions());
    silence_ = new SegmentedPicker(QStringLiteral("Stop after silence"), silenceChoices, this);
    silence_->setObjectName(QStringLiteral("silence"));
    connect(silence_, &SegmentedPicker::picked, this, [this](int index) {
        const std::int64_t value = silenceOptions()[static_cast<std::size_t>(index)].value;
        change([value](StoredBindings& bindings) { bindings.handsFreeSilenceTimeoutMs = value; });
    });
    group->addRow(silence_);

    modifierHint_ = makeText(QStringLiteral("Hold Ctrl, Alt, Super or Shift with the key."),
                             TextStyle::caption, PelmTheme::warning(), this);
    modifierHint_->setObjectName(QStringLiteral("modifierHint"));
    // One hint serves both combination rows. After this, captureCombination alone shows or hides
    // it; refresh leaves it as it is, so a controller signal does not remove a hint the user has
    // yet to read.
    modifierHint_->hide();
    group->addRow(modifierHint_);

    conflict_ = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), {}, orange(),
                                TextStyle::caption, this);
    conflict_->setObjectName(QStringLiteral("conflictWarning"));
    group->addRow(conflict_);

    for (ShortcutRow* row : {ptt_, wand_, combo_}) {
        // The cast gives null when the host supplied some other kind of widget, and that recorder
        // then gets no hold from here. The callback refers to the controller directly, so the
        // controller must outlive the recorder.
        if (auto* recorder = qobject_cast<KeyRecorder*>(row->recorder())) {
            recorder->setHoldWhileRecording([&controller = controller_] { return controller.holdHotkeys(); });
        }
    }

    connect(&controller_, &UiController::bindingsChanged, this, &ShortcutsSection::refresh);
    connect(&controller_, &UiController::engineSettingsChanged, this, &ShortcutsSection::refresh);
    connect(&controller_, &UiController::hotkeyConflictWarningChanged, this, &ShortcutsSection::refresh);
    // The first fill. It has to come last, because refresh uses every row, picker and caption made
    // above, and several of them start without text.
    refresh();
}

// The edit is applied at once to a copy, and the task carries that copy by value, since it may
// still be running after this function has returned. It captures the controller and not the
// section, so it does not touch the section if that is deleted meanwhile.
template <typename Edit>
void ShortcutsSection::change(Edit edit) {
    StoredBindings bindings = controller_.bindings();
    edit(bindings);
    launch(this, [&controller = controller_, bindings]() -> QCoro::Task<> {
        co_await controller.updateBindings(bindings);
    });
}

void ShortcutsSection::captureCombination(std::uint16_t keycode, std::uint64_t flags, bool wand) {
    // Without a modifier the keyboard tap would take that key away from every application.
    const bool accepted = acceptsCombinationCapture(flags);
    // Set on every capture, not just on refusal, so a good combination clears the hint left by an
    // earlier bad one. A refused capture leaves the stored binding as it was.
    modifierHint_->setVisible(!accepted);
    if (!accepted) {
        return;
    }
    // What is stored is the reduced mask, the same form the check above tested, and not the raw
    // flags of the key event.
    const std::uint64_t modifiers = ModifierMask::from(flags).rawValue();
    // Key and modifiers are written in one edit, so the controller never receives the new key with
    // the old modifiers.
    change([keycode, modifiers, wand](StoredBindings& bindings) {
        (wand ? bindings.wandKeycode : bindings.comboKeycode) = keycode;
        (wand ? bindings.wandModifiers : bindings.comboModifiers) = modifiers;
    });
}

// Safe to run on any of the three signals and in any order, because it takes nothing from the
// signal. The pickers' setters are silent, so showing a value here does not start another change.
void ShortcutsSection::refresh() {
    const StoredBindings& bindings = controller_.bindings();
    // The zero stands for no modifiers, as push-to-talk stores a key code alone.
    ptt_->setBinding(KeyRecorder::describe(bindings.pttKeycode, 0));
    // A stored value that matches no option highlights the nearest one and is not rewritten: 180
    // is 30 from 150 and 70 from 250, so "Balanced" is shown while 180 stays stored.
    response_->setChecked(static_cast<int>(nearestOption(pttResponseOptions(), bindings.pttMinHoldMs)));
    wand_->setBinding(KeyRecorder::describe(bindings.wandKeycode, bindings.wandModifiers));
    const bool local = controller_.engineSettings().mode == EngineMode::local;
    // Disabling the row also disables the recorder inside it, so no new capture can start in local
    // mode. The caption is a separate row and stays enabled to explain why.
    wand_->setEnabled(!local);
    wandCaption_->setText(
        local ? QStringLiteral("Unavailable on-device. Switch to Cloud or BYOK to transform text.")
              : QStringLiteral(
                    "Hold to transform selected text, or issue a spoken command when nothing is selected."));
    setTextColor(wandCaption_, local ? PelmTheme::warning() : PelmTheme::textSecondary());
    combo_->setBinding(KeyRecorder::describe(bindings.comboKeycode, bindings.comboModifiers));
    // A stored 4000 is 1000 from both 3000 and 5000, and the tie goes to "3 seconds".
    silence_->setChecked(
        static_cast<int>(nearestOption(silenceOptions(), bindings.handsFreeSilenceTimeoutMs)));
    const auto& warning = controller_.hotkeyConflictWarning();
    // Without a warning the label is hidden and its old text left alone; the optional is read only
    // when it holds a value.
    conflict_->setVisible(warning.has_value());
    if (warning) {
        conflict_->set(QStringLiteral("exclamationmark.triangle.fill"), *warning, orange());
    }
}

}  // namespace pelm
