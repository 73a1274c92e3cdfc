/*
 * Imitates the controller by changing in-memory state. Apart from hotkeyHoldInForce(), an awaited
 * call logs itself at once, passes hold(), then applies its effect through the base class's
 * setters, which notify the screens. While holding, hold() parks the coroutine's handle in held_
 * until releaseCalls() resumes it. Conditions and canned results are therefore read after the
 * hold, as they stand at release and not as they stood at the call. The log and the held handles
 * have no lock, so calls and releases belong on one thread.
 */
#include "app/controller/fake/FakeUiController.h"

#include <utility>

#include "app/controller/Readiness.h"
#include "byok/BYOKKeystore.h"

namespace pelm {
namespace {

template <typename Enum>
QString text(Enum value) {
    // A string_view need not end in a null character, so the size is passed along.
    const std::string_view raw = rawValue(value);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

// A plain function wins over the template for a bool, which keeps Booleans away from rawValue().
QString text(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

FakeUiController::FakeUiController(QObject* parent) : UiController(parent) {}

FakeUiController::~FakeUiController() = default;

// Storing an empty file answers the same as having no entry: audioURL() gives none for both.
void FakeUiController::setAudioURL(const QUuid& id, std::optional<std::filesystem::path> file) {
    audioURLs_[id] = std::move(file);
}

void FakeUiController::setSystemPermissions(bool microphone, bool accessibility) {
    systemMicrophoneGranted_ = microphone;
    systemAccessibilityGranted_ = accessibility;
}

// Holding ends before the first resume, so a call made by resumed code runs straight through. The
// handles are moved out first because that code may call holdCalls() and park new calls in held_,
// which would upset a loop over held_ itself; those new calls wait for the next release.
void FakeUiController::releaseCalls() {
    holding_ = false;
    const auto waiting = std::exchange(held_, {});
    for (std::coroutine_handle<> caller : waiting) {
        caller.resume();
    }
}

// Const, with a mutable log, so that the const audioURL() can be logged too. Without arguments the
// join is empty and the brackets remain: "signOut()".
void FakeUiController::record(const QString& name, const QStringList& arguments) const {
    calls_.append(name + QLatin1Char('(') + arguments.join(QStringLiteral(", ")) + QLatin1Char(')'));
}

// Copies the current settings, edits the copy and sets it whole, so several fields change in one
// step. Since the copy is taken after the hold, held edits add up: with setMode() and
// setSaveAudioRecordings() both waiting, the second starts from the settings the first has already
// changed.
template <typename Edit>
void FakeUiController::editSettings(Edit edit) {
    StoredEngineSettings settings = engineSettings();
    edit(settings);
    setEngineSettings(std::move(settings));
}

// Looks up by id alone; the entry's own audioFilename plays no part.
std::optional<std::filesystem::path> FakeUiController::audioURL(const HistoryEntry& entry) const {
    record(QStringLiteral("audioURL"), {historyIdText(entry.id)});
    const auto found = audioURLs_.find(entry.id);
    return found == audioURLs_.end() ? std::nullopt : found->second;
}

// Not awaited, so holdCalls() does not delay it. The system's answer is copied either way: a
// refusal also takes back a permission shown as granted.
void FakeUiController::requestMicrophone() {
    record(QStringLiteral("requestMicrophone"));
    setMicPermissionGranted(systemMicrophoneGranted_);
}

void FakeUiController::requestAccessibility() {
    record(QStringLiteral("requestAccessibility"));
    setAccessibilityGranted(systemAccessibilityGranted_);
}

QCoro::Task<> FakeUiController::startHandsFreeFromMenuBar() {
    record(QStringLiteral("startHandsFreeFromMenuBar"));
    co_await hold();
    // Judged after the hold: a start made when idle does nothing if the state has moved on by the
    // release.
    if (uiState().isIdle()) {
        setUiState(SessionUIState::recording(SessionSource::handsFree));
    }
}

QCoro::Task<> FakeUiController::stopFromMenuBar() {
    record(QStringLiteral("stopFromMenuBar"));
    co_await hold();
    const auto kind = uiState().kind();
    // Other states stay as they are; finalizing, for one, is not cut short.
    if (kind == SessionUIState::Kind::preparing || kind == SessionUIState::Kind::recording) {
        setUiState(SessionUIState::idle());
    }
}

QCoro::Task<> FakeUiController::setOutputMode(DictationOutputMode mode) {
    record(QStringLiteral("setOutputMode"), {text(mode)});
    co_await hold();
    // An ignored request is in the call log all the same, so the log alone does not prove that the
    // mode changed.
    if (mode == DictationOutputMode::translate && !translationIsAvailable()) {
        co_return;
    }
    editSettings([mode](StoredEngineSettings& settings) { settings.outputMode = mode; });
}

QCoro::Task<> FakeUiController::setTranslationLanguage(TranslationLanguage language) {
    record(QStringLiteral("setTranslationLanguage"), {language.code});
    co_await hold();
    // The lambda may refer to the parameter: editSettings() runs it before returning, while the
    // coroutine's frame still holds the argument.
    editSettings(
        [&language](StoredEngineSettings& settings) { settings.translationLanguageCode = language.code; });
}

QCoro::Task<> FakeUiController::setMode(EngineMode mode) {
    record(QStringLiteral("setMode"), {text(mode)});
    co_await hold();
    editSettings([mode](StoredEngineSettings& settings) { settings.mode = mode; });
}

QCoro::Task<> FakeUiController::selectOfflineModel(QString modelId) {
    record(QStringLiteral("selectOfflineModel"), {modelId});
    co_await hold();
    editSettings([&modelId](StoredEngineSettings& settings) { settings.offlineModelId = modelId; });
}

QCoro::Task<> FakeUiController::downloadModel(WhisperModel model) {
    record(QStringLiteral("downloadModel"), {model.id});
    auto progress = downloadProgress();
    progress[model.id] = 0.0;
    setDownloadProgress(std::move(progress));
    co_await hold();
    // Installed before the progress entry goes, so a listener never finds the model neither
    // downloading nor installed.
    auto installed = installedModelIds();
    installed.insert(model.id);
    setInstalledModelIds(std::move(installed));
    // Read afresh, since other downloads may have come or gone during the hold. With two held,
    // finishing the first erases its own entry and leaves the second's at 0; the copy from before
    // the hold would lose the second.
    progress = downloadProgress();
    progress.erase(model.id);
    setDownloadProgress(std::move(progress));
}

QCoro::Task<> FakeUiController::deleteModel(WhisperModel model) {
    record(QStringLiteral("deleteModel"), {model.id});
    co_await hold();
    auto installed = installedModelIds();
    installed.erase(model.id);
    setInstalledModelIds(installed);
    // Asks whether the selection is installed, not whether it was the model deleted, so a
    // selection that was missing already is replaced as well. The set was copied, not moved, into
    // the setter above because it is still needed here.
    if (engineSettings().mode != EngineMode::local || installed.contains(engineSettings().offlineModelId)) {
        co_return;
    }
    // With no fallback installed, the selection keeps naming the deleted model.
    if (auto fallback = firstInstalledFallbackModel(installed)) {
        editSettings([&fallback](StoredEngineSettings& settings) { settings.offlineModelId = *fallback; });
    }
}

QCoro::Task<> FakeUiController::setSaveAudioRecordings(bool on) {
    record(QStringLiteral("setSaveAudioRecordings"), {text(on)});
    co_await hold();
    editSettings([on](StoredEngineSettings& settings) { settings.saveAudioRecordings = on; });
}

QCoro::Task<> FakeUiController::setBYOKSTTProvider(BYOKSTTProvider provider) {
    record(QStringLiteral("setBYOKSTTProvider"), {text(provider)});
    co_await hold();
    // Provider and model change in one edit, so no listener sees the new provider paired with the
    // old one's model.
    editSettings([provider](StoredEngineSettings& settings) {
        settings.byokSTTProvider = provider;
        settings.byokSTTModel = defaultModel(provider);
    });
}

QCoro::Task<> FakeUiController::setBYOKLLMProvider(BYOKLLMProvider provider) {
    record(QStringLiteral("setBYOKLLMProvider"), {text(provider)});
    co_await hold();
    editSettings([provider](StoredEngineSettings& settings) {
        settings.byokLLMProvider = provider;
        settings.byokLLMModel = defaultModel(provider);
    });
}

QCoro::Task<> FakeUiController::setBYOKSTTModel(QString model) {
    record(QStringLiteral("setBYOKSTTModel"), {model});
    co_await hold();
    editSettings([&model](StoredEngineSettings& settings) { settings.byokSTTModel = model; });
}

QCoro::Task<> FakeUiController::setBYOKLLMModel(QString model) {
    record(QStringLiteral("setBYOKLLMModel"), {model});
    co_await hold();
    editSettings([&model](StoredEngineSettings& settings) { settings.byokLLMModel = model; });
}

QCoro::Task<> FakeUiController::setBYOKLLMEnabled(bool on) {
    record(QStringLiteral("setBYOKLLMEnabled"), {text(on)});
    co_await hold();
    editSettings([on](StoredEngineSettings& settings) { settings.byokLLMEnabled = on; });
}

QCoro::Task<> FakeUiController::setBYOKDictationMode(BYOKDictationMode mode) {
    record(QStringLiteral("setBYOKDictationMode"), {text(mode)});
    co_await hold();
    editSettings([mode](StoredEngineSettings& settings) { settings.byokDictationMode = mode; });
}

// Answers the reason for a refusal, or none when the key is accepted. The key itself goes to the
// log alone; what the state keeps is whether there is one.
QCoro::Task<std::optional<QString>> FakeUiController::setBYOKSTTKey(QString key) {
    record(QStringLiteral("setBYOKSTTKey"), {key});
    co_await hold();
    // Checked after trimming: a newline at the end of a pasted key does no harm, one in the middle
    // refuses it. A refusal leaves the presence flag as it was.
    if (containsControlCharacters(key.trimmed())) {
        co_return QString::fromUtf8(BYOKKeyRejected().what());
    }
    setBYOKHasSTTKey(!key.trimmed().isEmpty());
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> FakeUiController::setBYOKLLMKey(QString key) {
    record(QStringLiteral("setBYOKLLMKey"), {key});
    co_await hold();
    if (containsControlCharacters(key.trimmed())) {
        co_return QString::fromUtf8(BYOKKeyRejected().what());
    }
    setBYOKHasLLMKey(!key.trimmed().isEmpty());
    co_return std::nullopt;
}

QCoro::Task<BYOKValidator::Result> FakeUiController::validateBYOKSTTKey() {
    record(QStringLiteral("validateBYOKSTTKey"));
    co_await hold();
    // Returns a copy, so the same verdict serves later calls; one set while the call is held is
    // the one returned.
    co_return BYOKValidator::Result(validateSTTResult_);
}

QCoro::Task<BYOKValidator::Result> FakeUiController::validateBYOKLLMKey() {
    record(QStringLiteral("validateBYOKLLMKey"));
    co_await hold();
    co_return BYOKValidator::Result(validateLLMResult_);
}

QCoro::Task<> FakeUiController::updateBindings(StoredBindings bindings) {
    record(QStringLiteral("updateBindings"), {QString::fromUtf8(encodeStoredBindings(bindings))});
    co_await hold();
    setBindings(bindings);
}

QCoro::Task<> FakeUiController::resetBindings() {
    record(QStringLiteral("resetBindings"));
    co_await hold();
    setBindings(StoredBindings::defaults());
}

QCoro::Task<> FakeUiController::addDictionaryWord(QString word) {
    record(QStringLiteral("addDictionaryWord"), {word});
    co_await hold();
    const QString term = word.trimmed();
    // Compares the trimmed text with case: with "Qt" stored, " Qt " is ignored and "qt" is added
    // at the end.
    if (term.isEmpty() || dictionary().contains(term)) {
        co_return;
    }
    setDictionary(dictionary() + QStringList{term});
}

QCoro::Task<> FakeUiController::removeDictionaryWord(QString word) {
    record(QStringLiteral("removeDictionaryWord"), {word});
    co_await hold();
    QStringList terms = dictionary();
    // Matches the word as given, without trimming: " Qt " does not remove "Qt".
    terms.removeAll(word);
    setDictionary(std::move(terms));
}

QCoro::Task<> FakeUiController::deleteHistory(QUuid id) {
    record(QStringLiteral("deleteHistory"), {historyIdText(id)});
    co_await hold();
    QList<HistoryEntry> entries = history();
    entries.removeIf([&id](const HistoryEntry& entry) { return entry.id == id; });
    // Forgotten before the history changes, so a listener that asks audioURL() for this id gets
    // none. The canned storage size stays, as the fake knows no size per recording.
    audioURLs_.erase(id);
    setHistory(std::move(entries));
}

QCoro::Task<> FakeUiController::clearHistory() {
    record(QStringLiteral("clearHistory"));
    co_await hold();
    audioURLs_.clear();
    audioStorageBytes_ = 0;
    setHistory({});
}

QCoro::Task<std::int64_t> FakeUiController::audioStorageBytes() {
    record(QStringLiteral("audioStorageBytes"));
    co_await hold();
    // Read after the hold: if a clearSavedAudio() held earlier is released with this call, the
    // answer is 0.
    co_return std::int64_t(audioStorageBytes_);
}

QCoro::Task<> FakeUiController::clearSavedAudio() {
    record(QStringLiteral("clearSavedAudio"));
    co_await hold();
    audioURLs_.clear();
    audioStorageBytes_ = 0;
    QList<HistoryEntry> entries = history();
    // The entries stay, but must lose their file names to agree with the recordings just dropped.
    for (HistoryEntry& entry : entries) {
        entry.audioFilename.reset();
    }
    setHistory(std::move(entries));
}

QCoro::Task<> FakeUiController::refreshPermissions() {
    record(QStringLiteral("refreshPermissions"));
    co_await hold();
    setAccessibilityGranted(systemAccessibilityGranted_);
    setMicPermissionGranted(systemMicrophoneGranted_);
}

// Leaves no trace in calls(), yet counts in heldCallCount() while it waits.
QCoro::Task<> FakeUiController::hotkeyHoldInForce() {
    co_await hold();
}

QCoro::Task<> FakeUiController::signOut() {
    record(QStringLiteral("signOut"));
    co_await hold();
    setIsSignedIn(false);
    setSignedInEmail(std::nullopt);
}

void FakeUiController::clearAuthError() {
    record(QStringLiteral("clearAuthError"));
    setAuthError(std::nullopt);
}

QCoro::Task<> FakeUiController::signInWithEmail(QString email, QString password, bool createIfMissing) {
    record(QStringLiteral("signInWithEmail"), {email, password, text(createIfMissing)});
    // Cleared before the hold, so a sign-in still waiting shows no error from the attempt before.
    // The password and createIfMissing are logged and have no other effect.
    setAuthError(std::nullopt);
    co_await hold();
    finishSignIn(std::move(email));
}

QCoro::Task<> FakeUiController::signInWithGoogle() {
    record(QStringLiteral("signInWithGoogle"));
    setAuthError(std::nullopt);
    co_await hold();
    finishSignIn(std::nullopt);
}

// Shared end of both sign-ins, reading the canned failure at release. No failure signs in, and
// passing no e-mail clears an earlier one. An empty text changes nothing here, and the caller has
// already cleared authError. A failure does not sign out a user who was signed in before.
void FakeUiController::finishSignIn(std::optional<QString> email) {
    if (!signInFailure_) {
        setIsSignedIn(true);
        setSignedInEmail(std::move(email));
    } else if (!signInFailure_->isEmpty()) {
        setAuthError(*signInFailure_, signInFailureFault_);
    }
}

}  // namespace pelm
