/*
 * Builds the shortcut trial's widgets once, then derives what they show from the controller and
 * the shared ShortcutTrialState in a single pass, refresh(). Controller signals, typing in the
 * practice editor and the editor toggle lead back to that pass; amplitude changes take the shorter
 * refreshLevel(). Typed text and the toggle are written to the shared state first, so they survive
 * the step being rebuilt, while a captured key goes to the controller as new bindings. The free
 * functions at the top hold the decisions on wording, outline and success, and touch no widget.
 */
#include "app/welcome/ShortcutStep.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/controller/UiController.h"
#include "app/design/Launch.h"
#include "app/design/PelmTheme.h"
#include "app/design/Typography.h"
#include "app/recorder/KeyRecorder.h"
#include "app/welcome/ButtonStyles.h"
#include "app/welcome/LiveWaveform.h"
#include "app/welcome/OnboardingComponents.h"
#include "app/welcome/OnboardingStep.h"
#include "hotkey/ShortcutLabel.h"

namespace pelm {

// The switch has no default label, so a compiler with switch warnings can point out a newly added
// kind. The empty string after it covers a value outside the enumeration. An error shows the
// message carried by the state itself instead of a fixed text.
QString shortcutStatus(const SessionUIState& state) {
    switch (state.kind()) {
        case SessionUIState::Kind::idle:
            return QStringLiteral("Ready when you are");
        case SessionUIState::Kind::preparing:
            return QStringLiteral("Starting…");
        case SessionUIState::Kind::recording:
            return QStringLiteral("Listening… keep holding");
        case SessionUIState::Kind::finalizing:
            return QStringLiteral("Polishing your words…");
        case SessionUIState::Kind::error:
            return state.message();
    }
    return {};
}

// Recording is tested first and so wins over an earlier success: with "hello" left from a first
// trial, a second recording shows the recording outline and returns to success when it stops.
// Preparing, finalizing and error are not told apart here; they depend on the text alone.
PracticeBorder practiceBorder(const SessionUIState& state, const QString& practiceText,
                              const QString& finalText) {
    if (state.kind() == SessionUIState::Kind::recording) {
        return PracticeBorder::recording;
    }
    return trialSucceeded(practiceText, finalText) ? PracticeBorder::success : PracticeBorder::neutral;
}

// The return after the switch gives a value outside the enumerators the neutral outline.
QColor practiceBorderColor(PracticeBorder border) {
    switch (border) {
        case PracticeBorder::recording:
            return PelmTheme::cyan();
        case PracticeBorder::neutral:
            return PelmTheme::hairline();
        case PracticeBorder::success:
            return withOpacity(PelmTheme::success(), 0.65);
    }
    return PelmTheme::hairline();
}

// Either text is enough. A final text counts while the editor is empty, for instance after the
// user has cleared it, and words typed by hand count too. The test is on length, so a single space
// is already a success.
bool trialSucceeded(const QString& practiceText, const QString& finalText) {
    return !practiceText.isEmpty() || !finalText.isEmpty();
}

// One missing condition is enough to replace the practice area with the setup panel. The list of
// setup issues plays no part in this decision; it only fills the chips.
bool setupComplete(bool microphone, bool engineReady, bool accessibility) {
    return microphone && engineReady && accessibility;
}

namespace {

QLabel* secondaryText(const QString& text, QWidget* parent) {
    return textLabel(text, textStyleFont(TextStyle::body), PelmTheme::textSecondary(), parent);
}

// Shared by the editor and its placeholder, so the prompt has the same size and weight as the text
// that takes its place.
QFont practiceFont() {
    return systemFont(22, QFont::Medium);
}

// Used twice: as the visible placeholder and as the editor's accessible description, which keeps
// the two in step.
QString practicePrompt() {
    return QStringLiteral("Try saying: “Describe what you’re working on.”");
}

}  // namespace

// The controller and the state are kept by reference and must outlive the step. Labels whose text
// depends on them start empty, because the refresh() at the end fills them. That call has to stay
// last: it dereferences nearly every widget member, and those are null until they are created
// below.
ShortcutStep::ShortcutStep(UiController& controller, ShortcutTrialState& state, QWidget* parent)
    : QWidget(parent), controller_(controller), state_(state) {
    auto [content, column] = makeStepColumn(this, QStringLiteral("Try your shortcut—or finish now"), 18);

    // Shortcut row.
    auto* shortcutRow = new QHBoxLayout;
    shortcutRow->setSpacing(10);
    shortcutRow->addWidget(secondaryText(QStringLiteral("Hold"), content));
    auto* cap = new RoundedPanel(8, content);
    cap->setFill(QBrush(withOpacity(PelmTheme::cyan(), 0.12)));
    cap->setStroke(withOpacity(PelmTheme::cyan(), 0.36));
    auto* capLayout = new QHBoxLayout(cap);
    capLayout->setContentsMargins(12, 6, 12, 6);
    QFont capFont = textStyleFont(TextStyle::headline);
    capFont.setFamily(QStringLiteral("monospace"));
    // The style hint lets Qt choose another fixed-pitch font when no family of that name is
    // installed.
    capFont.setStyleHint(QFont::Monospace);
    keyCap_ = textLabel(QString(), capFont, PelmTheme::textPrimary(), cap);
    keyCap_->setObjectName(QStringLiteral("keyCap"));
    capLayout->addWidget(keyCap_);
    shortcutRow->addWidget(cap);
    shortcutRow->addWidget(secondaryText(QStringLiteral("to dictate"), content));
    shortcutRow->addStretch(1);
    QFont captionStrong = textStyleFont(TextStyle::caption);
    captionStrong.setWeight(QFont::DemiBold);
    recordingLabel_ = symbolTextLabel(QStringLiteral("record.circle.fill"), QStringLiteral("Recording"),
                                      captionStrong, PelmTheme::error(), content);
    recordingLabel_->setObjectName(QStringLiteral("recording"));
    shortcutRow->addWidget(recordingLabel_);
    editorToggle_ = linkButton(QString(), textStyleFont(TextStyle::body), PelmTheme::cyan(), content);
    editorToggle_->setObjectName(QStringLiteral("changeShortcut"));
    // The click changes the shared state, not the panel. refresh() then derives both the button's
    // wording and the panel's visibility from it, and an editor left open is open again when the
    // step is rebuilt.
    connect(editorToggle_, &QPushButton::clicked, this, [this] {
        state_.showingShortcutEditor = !state_.showingShortcutEditor;
        refresh();
    });
    shortcutRow->addWidget(editorToggle_);
    column->addLayout(shortcutRow);

    // Conflict row.
    conflictRow_ = new RoundedPanel(12, content);
    conflictRow_->setObjectName(QStringLiteral("conflictRow"));
    conflictRow_->setFill(QBrush(withOpacity(PelmTheme::warning(), 0.08)));
    auto* conflictLayout = new QHBoxLayout(conflictRow_);
    conflictLayout->setContentsMargins(10, 10, 10, 10);
    conflictLayout->setSpacing(10);
    auto* conflictLabel =
        symbolTextLabel(QStringLiteral("exclamationmark.triangle.fill"), QString(),
                        textStyleFont(TextStyle::caption), PelmTheme::warning(), conflictRow_);
    // The symbol and its text form one composite widget; only the inner label named "text" is
    // kept, so that refresh() can replace the advice without rebuilding the row. The name has to
    // match, since findChild returns null otherwise and refresh() uses the pointer unchecked.
    conflictText_ = conflictLabel->findChild<QLabel*>(QStringLiteral("text"));
    conflictLayout->addWidget(conflictLabel);
    conflictLayout->addStretch(1);
    column->addWidget(conflictRow_);

    // Recorder panel.
    recorderPanel_ = new RoundedPanel(12, content);
    recorderPanel_->setObjectName(QStringLiteral("recorderPanel"));
    recorderPanel_->setAccessibleName(QStringLiteral("Change push-to-talk key"));
    recorderPanel_->setFill(QBrush(PelmTheme::elevated()));
    auto* recorderLayout = new QHBoxLayout(recorderPanel_);
    recorderLayout->setContentsMargins(12, 12, 12, 12);
    recorderLayout->addWidget(textLabel(QStringLiteral("Click, then press one modifier key"),
                                        textStyleFont(TextStyle::caption), PelmTheme::textSecondary(),
                                        recorderPanel_));
    recorderLayout->addStretch(1);
    // Push-to-talk is one key: the modifiers held with it do not count.
    recorder_ = new KeyRecorder(
        KeyRecorder::Mode::singleModifier, [this](std::uint16_t keycode, std::uint64_t) { capture(keycode); },
        recorderPanel_);
    recorder_->setFixedSize(180, 30);
    recorder_->setAccessibleName(QStringLiteral("Push-to-talk key"));
    // The lambda captures the controller itself, not this step, so calling it does not depend on
    // the step's members.
    recorder_->setHoldWhileRecording([&controller = controller_] { return controller.holdHotkeys(); });
    recorderLayout->addWidget(recorder_);
    column->addWidget(recorderPanel_);

    // Practice editor.
    editorFrame_ = new RoundedPanel(18, content);
    editorFrame_->setObjectName(QStringLiteral("practiceFrame"));
    editorFrame_->setFill(QBrush(PelmTheme::surface()));
    editorFrame_->setMinimumHeight(190);
    // The effect is installed once and stays; refresh() changes only its colour, and transparent
    // means no glow. With a zero offset the shadow spreads evenly around the frame as a halo. The
    // frame takes ownership of the effect.
    auto* glow = new QGraphicsDropShadowEffect(editorFrame_);
    glow->setOffset(0, 0);
    glow->setBlurRadius(28);
    glow->setColor(Qt::transparent);
    editorFrame_->setGraphicsEffect(glow);
    // The editor and the placeholder share cell 0, 0 of this grid, so they overlap. The
    // placeholder is created second and therefore lies on top.
    auto* stack = new QGridLayout(editorFrame_);
    stack->setContentsMargins(18, 18, 18, 18);
    editor_ = new QPlainTextEdit(editorFrame_);
    editor_->setObjectName(QStringLiteral("practiceEditor"));
    editor_->setAccessibleName(QStringLiteral("Practice dictation"));
    editor_->setAccessibleDescription(practicePrompt());
    editor_->setFont(practiceFont());
    editor_->setFrameShape(QFrame::NoFrame);
    // The viewport and the style sheet both leave the background unpainted, so that the rounded
    // frame's fill shows through instead of a square text area.
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                               .arg(PelmTheme::textPrimary().name()));
    // Text from an earlier visit goes in before textChanged is connected. With the connection made
    // first, this line would run refresh() while the setup panel and the status row are still
    // null.
    editor_->setPlainText(state_.practiceText);
    // Dictated text has no use for a tab character; Tab moves the keyboard on, as in any form.
    editor_->setTabChangesFocus(true);
    stack->addWidget(editor_, 0, 0);
    placeholder_ = textLabel(QString(), practiceFont(), PelmTheme::textMuted(), editorFrame_, true);
    placeholder_->setObjectName(QStringLiteral("practicePlaceholder"));
    // The placeholder covers the editor; without this attribute a click on the prompt would not
    // reach the field beneath it.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->setContentsMargins(6, 6, 6, 6);
    placeholder_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    stack->addWidget(placeholder_, 0, 0);
    // The state is updated before refresh() because refresh() reads the text from there and never
    // from the editor. Typed and inserted text take the same path.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        state_.practiceText = editor_->toPlainText();
        refresh();
    });
    column->addWidget(editorFrame_);

    // Setup panel.
    setupPanel_ = new RoundedPanel(18, content);
    setupPanel_->setObjectName(QStringLiteral("setupPanel"));
    // The fill is a function of the area, not a fixed brush, because the gradient runs from corner
    // to corner and those points move when the panel is resized.
    setupPanel_->setFill([](const QRectF& area) {
        QLinearGradient gradient(area.topLeft(), area.bottomRight());
        gradient.setColorAt(0, PelmTheme::surface());
        gradient.setColorAt(1, withOpacity(PelmTheme::blue(), 0.045));
        return QBrush(gradient);
    });
    setupPanel_->setStroke(withOpacity(PelmTheme::blue(), 0.12));
    setupPanel_->setMinimumHeight(228);
    auto* setupLayout = new QVBoxLayout(setupPanel_);
    setupLayout->setSpacing(16);
    // This stretch and the one after the chips share the spare height, which keeps the tile, texts
    // and chips vertically centred.
    setupLayout->addStretch(1);
    auto* tile = new RoundedPanel(16, setupPanel_);
    tile->setFill(QBrush(withOpacity(PelmTheme::warning(), 0.1)));
    tile->setFixedSize(58, 58);
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(symbolLabel(QStringLiteral("lock.shield.fill"), PelmTheme::warning(), 28, tile), 0,
                          Qt::AlignCenter);
    setupLayout->addWidget(tile, 0, Qt::AlignHCenter);
    auto* setupTexts = new QVBoxLayout;
    setupTexts->setSpacing(5);
    QFont setupTitleFont = textStyleFont(TextStyle::title3);
    setupTitleFont.setWeight(QFont::DemiBold);
    auto* setupTitle = textLabel(QStringLiteral("Complete setup to test your shortcut"), setupTitleFont,
                                 PelmTheme::textPrimary(), setupPanel_);
    setupTitle->setAlignment(Qt::AlignCenter);
    setupTexts->addWidget(setupTitle);
    auto* setupDetail =
        textLabel(QStringLiteral("You can finish onboarding now and complete these from Home."),
                  textStyleFont(TextStyle::callout), PelmTheme::textSecondary(), setupPanel_);
    setupDetail->setAlignment(Qt::AlignCenter);
    setupTexts->addWidget(setupDetail);
    setupLayout->addLayout(setupTexts);
    // The row stays empty here; refresh() clears and refills its layout.
    chips_ = new QWidget(setupPanel_);
    chips_->setObjectName(QStringLiteral("chips"));
    auto* chipsLayout = new QHBoxLayout(chips_);
    chipsLayout->setContentsMargins(0, 0, 0, 0);
    chipsLayout->setSpacing(8);
    setupLayout->addWidget(chips_, 0, Qt::AlignHCenter);
    setupLayout->addStretch(1);
    column->addWidget(setupPanel_);

    // Status row.
    statusRow_ = new QWidget(content);
    statusRow_->setObjectName(QStringLiteral("statusRow"));
    auto* statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(10);
    waveform_ = new LiveWaveform(16, QSize(86, 22), statusRow_);
    statusLayout->addWidget(waveform_);
    QFont statusFont = textStyleFont(TextStyle::caption);
    statusFont.setWeight(QFont::Medium);
    status_ = textLabel(QString(), statusFont, PelmTheme::textSecondary(), statusRow_);
    status_->setObjectName(QStringLiteral("status"));
    statusLayout->addWidget(status_);
    statusLayout->addStretch(1);
    success_ = symbolTextLabel(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Shortcut works"),
                               captionStrong, PelmTheme::success(), statusRow_);
    success_->setObjectName(QStringLiteral("shortcutWorks"));
    statusLayout->addWidget(success_);
    column->addWidget(statusRow_);
    column->addStretch(1);

    // The braced list needs entries of one type, so a signal with a different signature has to be
    // connected separately.
    for (auto signal :
         {&UiController::bindingsChanged, &UiController::uiStateChanged, &UiController::interimTextChanged,
          &UiController::finalTextChanged, &UiController::micPermissionGrantedChanged,
          &UiController::accessibilityGrantedChanged, &UiController::engineReadyChanged,
          &UiController::setupIssuesChanged}) {
        connect(&controller_, signal, this, &ShortcutStep::refresh);
    }
    // Amplitude has its own handler so that a change of level does not delete and rebuild the
    // chips or restyle the labels.
    connect(&controller_, &UiController::amplitudeChanged, this, &ShortcutStep::refreshLevel);
    refresh();
}

// isVisible() also requires visible parents, so this does nothing while the setup panel stands in
// for the editor or while the whole step is hidden during a transition. WelcomeView asks again
// once the transition is over.
void ShortcutStep::focusPractice() {
    if (editor_->isVisible()) {
        editor_->setFocus(Qt::OtherFocusReason);
    }
}

// The whole set of bindings is sent back with one field replaced, which preserves the others. The
// key cap is not touched here: it follows when the controller announces changed bindings.
void ShortcutStep::capture(std::uint16_t keycode) {
    // The bindings as they are now; a change landing before the task runs is overwritten by this copy.
    StoredBindings bindings = controller_.bindings();
    bindings.pttKeycode = keycode;
    UiController& controller = controller_;
    // The coroutine may go on after this function has returned, so the bindings are captured by
    // value; a reference to the local would dangle.
    launch(this,
           [&controller, bindings]() -> QCoro::Task<> { co_await controller.updateBindings(bindings); });
}

// Outside a recording the waveform gets a fixed low level of 0.03. refresh() calls this as well,
// so the end of a recording brings the bars to rest even if no further amplitude signal arrives.
void ShortcutStep::refreshLevel() {
    const bool recording = controller_.uiState().kind() == SessionUIState::Kind::recording;
    waveform_->setLevel(recording ? controller_.amplitude() : 0.03);
}

// Safe to run repeatedly: the result depends on the current controller and state, not on which
// signal led here. It must not write to the editor, because textChanged would call it again.
void ShortcutStep::refresh() {
    const SessionUIState& ui = controller_.uiState();
    const bool recording = ui.kind() == SessionUIState::Kind::recording;
    // The empty modifier mask makes the label show the key alone.
    keyCap_->setText(shortcutLabel(ModifierMask{}, Keycode(controller_.bindings().pttKeycode)));
    recordingLabel_->setVisible(recording);
    editorToggle_->setText(state_.showingShortcutEditor ? QStringLiteral("Done")
                                                        : QStringLiteral("Change shortcut"));

    // No message hides the row and also clears its text, so old advice does not linger in the
    // hidden label.
    const auto conflict = shortcutConflictMessage(controller_.bindings().pttKeycode);
    conflictRow_->setVisible(conflict.has_value());
    conflictText_->setText(conflict.value_or(QString()));
    recorderPanel_->setVisible(state_.showingShortcutEditor);

    // The practice area with its status row and the setup panel exclude each other. With
    // microphone and accessibility granted but the engine not ready, the result is false and only
    // the setup panel shows.
    const bool complete = setupComplete(controller_.micPermissionGranted(), controller_.engineReady(),
                                        controller_.accessibilityGranted());
    editorFrame_->setVisible(complete);
    statusRow_->setVisible(complete);
    setupPanel_->setVisible(!complete);

    // Practice editor.
    const QString& finalText = controller_.finalText();
    editorFrame_->setStroke(practiceBorderColor(practiceBorder(ui, state_.practiceText, finalText)),
                            recording ? 2 : 1);
    // The unchecked cast relies on the constructor having given this frame a drop shadow; another
    // kind of effect there would make it undefined behaviour.
    static_cast<QGraphicsDropShadowEffect*>(editorFrame_->graphicsEffect())
        ->setColor(recording ? withOpacity(PelmTheme::cyan(), 0.14) : QColor(Qt::transparent));
    // Interim words borrow the placeholder to preview the dictation. They appear only while the
    // editor is empty: with text already in it the placeholder is hidden, whatever the controller
    // reports.
    const bool previewing = !controller_.interimText().isEmpty();
    placeholder_->setVisible(state_.practiceText.isEmpty());
    placeholder_->setText(previewing ? controller_.interimText() : practicePrompt());
    // QLabel draws its text in the WindowText role. The palette is copied, changed and set again,
    // since altering the copy alone has no effect on the label.
    QPalette palette = placeholder_->palette();
    palette.setColor(QPalette::WindowText,
                     previewing ? PelmTheme::textSecondary() : withOpacity(PelmTheme::textMuted(), 0.72));
    placeholder_->setPalette(palette);

    // Setup chips: the first three open items, in the controller's order.
    while (QLayoutItem* item = chips_->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& issues = controller_.setupIssues();
    QFont chipFont = textStyleFont(TextStyle::caption);
    chipFont.setWeight(QFont::Medium);
    // The 14 pixels are the chip's 7 pixel margins above and below the text. Half the total is the
    // corner radius, which gives round ends: a font height of 16 makes 30, and so a radius of 15.
    const int chipHeight = QFontMetrics(chipFont).height() + 14;
    // Five issues give three chips and one gives one; an empty list leaves the row empty. The
    // explicit qsizetype lets std::min compare the literal with the list's size.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, issues.size()); ++i) {
        auto* chip = new RoundedPanel(chipHeight / 2.0, chips_);
        chip->setObjectName(QStringLiteral("chip"));
        chip->setFill(QBrush(withOpacity(Qt::white, 0.72)));
        chip->setStroke(PelmTheme::hairline());
        auto* chipLayout = new QHBoxLayout(chip);
        chipLayout->setContentsMargins(10, 7, 10, 7);
        chipLayout->addWidget(symbolTextLabel(QStringLiteral("circle"), issues[i].title, chipFont,
                                              PelmTheme::textSecondary(), chip));
        chip->setAccessibleName(issues[i].title);
        chips_->layout()->addWidget(chip);
    }

    // Status row.
    refreshLevel();
    status_->setText(shortcutStatus(ui));
    QPalette statusPalette = status_->palette();
    statusPalette.setColor(QPalette::WindowText, recording ? PelmTheme::cyan() : PelmTheme::textSecondary());
    status_->setPalette(statusPalette);
    // Uses the outline's success test but without its recording exception, so the confirmation
    // from a first trial stays up while a second one is being recorded.
    success_->setVisible(trialSucceeded(state_.practiceText, finalText));
}

}  // namespace pelm
