/*
 * Builds the form for a user's own provider keys and keeps it in step with the controller. The
 * constructor makes two boxes, a sign-in prompt and the settings proper, and refresh() shows one
 * of them. Data runs in a circle: a user's edit starts a coroutine that hands the value to the
 * controller, the controller's change signals call refresh(), and refresh() writes the stored
 * settings back into the widgets with their signals blocked, so that showing a value does not save
 * it again. The two model fields also count their running saves, and refresh() leaves a field
 * alone until its count is back to zero.
 */
#include "app/settings/OwnKeySection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>

#include "app/controller/UiController.h"
#include "app/design/LabelledComboBox.h"
#include "app/design/Launch.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"
#include "app/settings/KeyRow.h"
#include "app/settings/SettingsActions.h"
#include "app/settings/SettingsWidgets.h"

namespace pelm {
namespace {

// Adds one item per row of the enum's table, in table order, with the display name as text and the
// raw value as data. Both facts are relied on: showChoice() finds an item by its data, and
// chosen() takes an item's index as the table index. Sorting or inserting items here would make
// chosen() return the wrong value.
template <typename Enum>
QComboBox* makeChoice(const QString& name, QWidget* parent) {
    auto* combo = new LabelledComboBox(parent);
    combo->setObjectName(name);
    for (const auto& [value, raw] : RawValues<Enum>::table) {
        combo->addItem(displayName(value), QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
    }
    return combo;
}

// Selects by raw value, not by position. A value that has no item gives findData() == -1, which
// leaves the combo box without a selection.
template <typename Enum>
void showChoice(QComboBox* combo, Enum value) {
    const QSignalBlocker quiet(combo);
    combo->setCurrentIndex(combo->findData(QString::fromUtf8(rawValue(value).data())));
}

// Turns an item's index back into its enum value: index 1 is the second row of the table. The
// index must come from a combo box filled by makeChoice() for the same enum, and must not be -1,
// because the cast to an unsigned type would turn that into a huge index.
template <typename Enum>
Enum chosen(int index) {
    return RawValues<Enum>::table[static_cast<std::size_t>(index)].first;
}

// Writes the stored text into a field only when it differs, so the cursor stays where the user put it.
void showText(QLineEdit* field, const QString& text) {
    if (field->text() != text) {
        const QSignalBlocker quiet(field);
        field->setText(text);
    }
}

// The address is read from the link's "url" property at the moment of the click. So one connection
// made here is enough, and refresh() only has to replace the property when the provider changes.
QPushButton* makeKeyLink(QWidget* parent, const QString& name) {
    QPushButton* link = makeLinkButton(QStringLiteral("Get API key"), parent);
    link->setObjectName(name);
    QObject::connect(link, &QPushButton::clicked, link,
                     [link] { QDesktopServices::openUrl(link->property("url").toUrl()); });
    return link;
}

// The hint has the stretch factor and takes the spare width, while the link keeps its own size at
// the end of the row.
QHBoxLayout* hintRow(QLabel* hint, QPushButton* link) {
    auto* row = new QHBoxLayout;
    row->addWidget(hint, 1);
    row->addWidget(link);
    return row;
}

// The key row's view of the controller for the provider that `providerOf` picks from the settings.
template <typename ProviderOf>
KeyRowOps ownKeyOps(UiController& controller, ProviderOf providerOf,
                    bool (UiController::*hasKey)() const noexcept,
                    QCoro::Task<std::optional<QString>> (UiController::*store)(QString),
                    QCoro::Task<BYOKValidator::Result> (UiController::*validate)()) {
    // The order of these five callables must match the members of KeyRowOps: title, key present,
    // store, validate, provider number. Each one asks the controller when it is called, so the
    // title follows a change of provider without new callables. They hold the controller by
    // reference, so it must outlive the key row.
    return {[&controller, providerOf] {
                return displayName(providerOf(controller.engineSettings())) + QStringLiteral(" API key");
            },
            [&controller, hasKey] { return (controller.*hasKey)(); },
            [&controller, store](QString key) { return (controller.*store)(std::move(key)); },
            [&controller, validate] { return (controller.*validate)(); },
            [&controller, providerOf] {
                // As a plain int, the provider fits the same KeyRowOps type for both provider
                // enums.
                return static_cast<int>(providerOf(controller.engineSettings()));
            }};
}

}  // namespace

OwnKeySection::OwnKeySection(UiController& controller, SettingsActions& actions, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("ownKeys"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    signedOut_ = makeSignedOut(actions);
    signedIn_ = makeSignedIn();
    layout->addWidget(signedOut_);
    layout->addWidget(signedIn_);
    // All four signals lead to the same full refresh, so it does not matter which part of the
    // state changed or in which order the signals arrive. The list compiles only while the signals
    // share one signature, since the element type is deduced from them.
    for (auto signal : {&UiController::engineSettingsChanged, &UiController::isSignedInChanged,
                        &UiController::byokHasSTTKeyChanged, &UiController::byokHasLLMKeyChanged}) {
        connect(&controller_, signal, this, &OwnKeySection::refresh);
    }
    // Has to come after both boxes are built, because refresh() uses nearly every widget pointer
    // without a null check.
    refresh();
}

// The prompt for the signed-out state. The button only passes the request on through `actions`,
// which is held by reference and so must live as long as this box.
QWidget* OwnKeySection::makeSignedOut(SettingsActions& actions) {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("ownKeysSignIn"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(14);
    auto* shield = new QLabel(box);
    // The icon's side follows the title font, four pixels larger, so it scales with the text
    // beside it.
    const int side = textStyleFont(TextStyle::title2).pixelSize() + 4;
    shield->setPixmap(
        symbolIcon(QStringLiteral("lock.shield.fill"), PelmTheme::warning()).pixmap(side, side));
    tagSymbol(shield, QStringLiteral("lock.shield.fill"));
    row->addWidget(shield);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(makeText(QStringLiteral("Sign in to configure your providers"), TextStyle::headline,
                              PelmTheme::textPrimary(), box));
    texts->addWidget(makeCaption(
        QStringLiteral("API keys and provider controls stay hidden until your account is connected."), box));
    row->addLayout(texts, 1);
    auto* signIn = makeProminentButton(QStringLiteral("Sign In"), PelmTheme::blue(), box);
    signIn->setObjectName(QStringLiteral("ownKeysSignInButton"));
    connect(signIn, &QPushButton::clicked, this, [&actions] { actions.openSignIn(); });
    row->addWidget(signIn);
    return box;
}

// Builds the rows from top to bottom and stores the widgets that refresh() updates later. The
// speech and language-model halves share addProviderRows(), and differ in the enum, the texts and
// the controller methods passed in.
QWidget* OwnKeySection::makeSignedIn() {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("ownKeysSettings"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);

    const ProviderRows stt = addProviderRows<BYOKSTTProvider>(
        rows, box, QStringLiteral("stt"), QStringLiteral("Speech-to-text"), QStringLiteral("STT model"),
        ownKeyOps(
            controller_, [](const StoredEngineSettings& settings) { return settings.byokSTTProvider; },
            &UiController::byokHasSTTKey, &UiController::setBYOKSTTKey, &UiController::validateBYOKSTTKey),
        [&controller = controller_](BYOKSTTProvider provider) {
            return controller.setBYOKSTTProvider(provider);
        },
        true);
    sttProvider_ = stt.provider;
    sttModel_ = stt.model;
    sttHint_ = stt.hint;
    sttLink_ = stt.link;
    sttKey_ = stt.key;

    cleanup_ = makeToggle(QStringLiteral("AI cleanup / wand"), box);
    cleanup_->setObjectName(QStringLiteral("cleanupToggle"));
    // llmKey_ is still unset when this connection is made and gets its value further down. That
    // works because the handler reads the member when it runs, so nothing may toggle the switch
    // with signals on before this method is done.
    connect(cleanup_, &QCheckBox::toggled, this, [this](bool on) {
        llmKey_->clearStatus();
        // The coroutine captures the controller and the new value instead of `this`, so it does
        // not touch the section after the wait.
        launch(this, [&controller = controller_, on]() -> QCoro::Task<> {
            co_await controller.setBYOKLLMEnabled(on);
        });
    });
    rows->addLayout(makeLabelledRow(QStringLiteral("AI cleanup / wand"), cleanup_));
    cleanupCaption_ = makeCaption({}, box);
    cleanupCaption_->setObjectName(QStringLiteral("cleanupCaption"));
    rows->addWidget(cleanupCaption_);

    // Everything that matters only while clean-up is on sits in this one widget, so refresh() can
    // show or hide it with a single call.
    llmBlock_ = new QWidget(box);
    llmBlock_->setObjectName(QStringLiteral("llmSettings"));
    auto* llmRows = new QVBoxLayout(llmBlock_);
    llmRows->setContentsMargins(0, 0, 0, 0);
    llmRows->setSpacing(10);
    const ProviderRows llm = addProviderRows<BYOKLLMProvider>(
        llmRows, llmBlock_, QStringLiteral("llm"), QStringLiteral("Provider"), QStringLiteral("LLM model"),
        ownKeyOps(
            controller_, [](const StoredEngineSettings& settings) { return settings.byokLLMProvider; },
            &UiController::byokHasLLMKey, &UiController::setBYOKLLMKey, &UiController::validateBYOKLLMKey),
        [&controller = controller_](BYOKLLMProvider provider) {
            return controller.setBYOKLLMProvider(provider);
        },
        false);
    llmProvider_ = llm.provider;
    llmModel_ = llm.model;
    llmHint_ = llm.hint;
    llmLink_ = llm.link;
    llmKey_ = llm.key;
    tone_ = makeChoice<BYOKDictationMode>(QStringLiteral("tone"), llmBlock_);
    connect(tone_, &QComboBox::activated, this, [this](int index) {
        launch(this, [&controller = controller_, mode = chosen<BYOKDictationMode>(index)]() -> QCoro::Task<> {
            co_await controller.setBYOKDictationMode(mode);
        });
    });
    llmRows->addLayout(makeLabelledRow(QStringLiteral("Dictation tone"), tone_));
    rows->addWidget(llmBlock_);
    return box;
}

// Builds one provider's set of rows and returns the widgets, which the caller copies into its
// members. `prefix` keeps the object names of the two sets apart: "stt" gives "sttProvider",
// "sttKeyRow", "sttModel", "sttHint" and "sttKeyLink".
template <typename Provider>
OwnKeySection::ProviderRows OwnKeySection::addProviderRows(QVBoxLayout* rows, QWidget* parent,
                                                           const QString& prefix,
                                                           const QString& providerTitle,
                                                           const QString& modelTitle, KeyRowOps keyOps,
                                                           std::function<QCoro::Task<>(Provider)> setProvider,
                                                           bool speechToText) {
    ProviderRows made;
    made.provider = makeChoice<Provider>(prefix + QStringLiteral("Provider"), parent);
    made.key = new KeyRow(std::move(keyOps), parent);
    made.key->setObjectName(prefix + QStringLiteral("KeyRow"));
    // The signal `activated` comes from a user's choice, not from setCurrentIndex(), so showing a
    // stored provider does not start a save. The key row is told of the change before the save is
    // launched. `setProvider` is captured by copy, since the parameter is gone once this method
    // returns.
    connect(made.provider, &QComboBox::activated, this, [this, key = made.key, setProvider](int index) {
        key->providerChanged();
        launch(this, [setProvider, provider = chosen<Provider>(index)]() -> QCoro::Task<> {
            co_await setProvider(provider);
        });
    });
    rows->addLayout(makeLabelledRow(providerTitle, made.provider));

    made.model = new QLineEdit(parent);
    made.model->setObjectName(prefix + QStringLiteral("Model"));
    made.model->setMinimumWidth(260);
    // Every change of the text saves, also one made without a key (a screen reader, an input helper); the
    // section's own writes are silenced (showText).
    connect(made.model, &QLineEdit::textChanged, this,
            [this, speechToText](const QString& text) { saveModel(speechToText, text); });
    rows->addLayout(makeLabelledRow(modelTitle, made.model));

    made.hint = makeCaption({}, parent);
    made.hint->setObjectName(prefix + QStringLiteral("Hint"));
    made.link = makeKeyLink(parent, prefix + QStringLiteral("KeyLink"));
    rows->addLayout(hintRow(made.hint, made.link));
    rows->addWidget(made.key);
    return made;
}

// Starts one save for one state of the text and counts it until it ends. Typing "ab" quickly
// starts two saves, and the count goes 1, 2. When the first ends it drops to 1 and nothing is
// rewritten; when the second ends it drops to 0 and refresh() brings the field in line with the
// stored text.
void OwnKeySection::saveModel(bool speechToText, const QString& text) {
    int& pending = speechToText ? pendingSttModelSaves_ : pendingLlmModelSaves_;
    // Counted before the launch, so that even a save that finishes at once finds its own entry to
    // take off.
    ++pending;
    launch(this,
           [&controller = controller_, section = QPointer<OwnKeySection>(this), speechToText,
            text]() -> QCoro::Task<> {
               if (speechToText) {
                   co_await controller.setBYOKSTTModel(text);
               } else {
                   co_await controller.setBYOKLLMModel(text);
               }
               // The section may have been destroyed during the wait. The guarded pointer is then
               // null, and the counters must not be touched.
               if (!section) {
                   co_return;
               }
               // Looked up again through the guarded pointer, because a reference taken before the
               // wait could refer to a destroyed section.
               int& stillPending =
                   speechToText ? section->pendingSttModelSaves_ : section->pendingLlmModelSaves_;
               if (--stillPending == 0) {
                   section->refresh();
               }
           });
}

// Copies the controller's whole state into the widgets, including those in the hidden box, so
// either box is up to date when it appears. It can be called at any time and any number of times.
void OwnKeySection::refresh() {
    const bool signedIn = controller_.isSignedIn();
    signedOut_->setVisible(!signedIn);
    signedIn_->setVisible(signedIn);
    const StoredEngineSettings& settings = controller_.engineSettings();

    showChoice(sttProvider_, settings.byokSTTProvider);
    // While a save is running, the stored text may be older than what the user has typed, so the
    // field is skipped. The last save to end calls refresh() again and makes up for it.
    if (pendingSttModelSaves_ == 0) {
        showText(sttModel_, settings.byokSTTModel);
    }
    sttHint_->setText(setupHint(settings.byokSTTProvider));
    sttLink_->setProperty("url", setupURL(settings.byokSTTProvider));
    // Both rows have such a link: its name says whose key it gets.
    sttLink_->setAccessibleName(QStringLiteral("Get ") + displayName(settings.byokSTTProvider) +
                                QStringLiteral(" API key"));
    sttKey_->refresh();

    {
        // Unlike a combo box's `activated`, `toggled` also fires when code changes the state.
        // Without the blocker, showing the stored value would clear the key row's status and start
        // another save.
        const QSignalBlocker quiet(cleanup_);
        cleanup_->setChecked(settings.byokLLMEnabled);
    }
    cleanupCaption_->setText(
        settings.byokLLMEnabled
            ? QStringLiteral("Clean up and format dictation with your own LLM. Required for Magic Wand.")
            : QStringLiteral("Off — the raw transcript is inserted as-is. No LLM key needed. Magic Wand is "
                             "unavailable."));
    llmBlock_->setVisible(settings.byokLLMEnabled);

    showChoice(llmProvider_, settings.byokLLMProvider);
    if (pendingLlmModelSaves_ == 0) {
        showText(llmModel_, settings.byokLLMModel);
    }
    // Names the stored model, not the text in the field, so while saves are running the hint can
    // lag behind the typing.
    llmHint_->setText(QStringLiteral("The key must be allowed to use the selected model: ") +
                      settings.byokLLMModel + QLatin1Char('.'));
    llmLink_->setProperty("url", setupURL(settings.byokLLMProvider));
    llmLink_->setAccessibleName(QStringLiteral("Get ") + displayName(settings.byokLLMProvider) +
                                QStringLiteral(" API key"));
    llmKey_->refresh();
    showChoice(tone_, settings.byokDictationMode);
}

}  // namespace pelm
