#pragma once
// UiController: everything the screens (bubble, tray menu, dashboard, settings, onboarding) read of the
// dictation controller and call on it, so that every screen is built and tested against this surface:
// the application's SessionController implements it, screen tests use FakeUiController.
//
// Main thread only. Three kinds of members:
//
// - Observable state: a const getter and one argument-less change signal each. The signal fires once
//   per real change and never when a value equal to the current one is assigned (memberwise for records,
//   element by element for lists, sets and maps). When it fires, every getter, the derived ones included,
//   already answers with the new state. Only the implementation assigns state (the protected setters).
// - Derived state (setupIssues, engineReady, translationIsAvailable, isTranslationModeEnabled,
//   preferredLocalModelId): pure functions of observable state (Readiness.h), computed here once when
//   one of their inputs changes and kept, so a repaint costs nothing. Each has its own change signal,
//   which fires after the input's signal, only when its own value changed.
// - Calls: synchronous ones return at once; the rest are coroutines that the caller awaits, which report
//   no failure (every outcome shows in the observable state or in the returned value).
//
// Key presence: the key store reaches the keychain asynchronously (Secret Service over D-Bus), so the
// screens' synchronous `byokHasSTTKey()`/`byokHasLLMKey()` do not read it: they are observable flags that
// the controller keeps for the providers selected in `engineSettings`, refreshed from the key store's
// remembered presence at start-up, after a key is set or removed, and after a provider change. They are
// inputs of readiness like any other state.
//
// Awaited calls take their arguments by value: the caller's temporaries may be gone when the call
// resumes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "app/controller/Observable.h"
#include "app/controller/PelmSetupIssue.h"
#include "app/controller/Readiness.h"
#include "app/controller/SessionUIState.h"
#include "auth/AuthError.h"
#include "byok/BYOKValidator.h"
#include "storage/EngineMode.h"
#include "storage/HistoryEntry.h"
#include "storage/OutputMode.h"
#include "storage/OwnKeyProviders.h"
#include "storage/StoredBindings.h"
#include "storage/StoredEngineSettings.h"
#include "storage/TranslationLanguages.h"
#include "whisper/WhisperModel.h"

namespace pelm {

class UiController : public QObject {
    Q_OBJECT

public:
    explicit UiController(QObject* parent = nullptr);
    ~UiController() override;

    // ---- Observable state ----

    // The visible dictation state; idle at start.
    const SessionUIState& uiState() const noexcept { return uiState_; }
    // The latest interim transcript of the running dictation.
    const QString& interimText() const noexcept { return interimText_; }
    // The last final text of a dictation; kept after it ends.
    const QString& finalText() const noexcept { return finalText_; }
    // The live input level of the running dictation, 0 when none.
    float amplitude() const noexcept { return amplitude_; }
    // The running dictation's level has reached 0.002.
    bool micLive() const noexcept { return micLive_; }
    bool micPermissionGranted() const noexcept { return micPermissionGranted_; }
    bool accessibilityGranted() const noexcept { return accessibilityGranted_; }
    // The vocabulary in stored order.
    const QStringList& dictionary() const noexcept { return dictionary_; }
    // Newest first, at most 1000.
    const QList<HistoryEntry>& history() const noexcept { return history_; }
    const StoredBindings& bindings() const noexcept { return bindings_; }
    // Set when the hands-free combination collides with an enabled system shortcut.
    const std::optional<QString>& hotkeyConflictWarning() const noexcept { return hotkeyConflictWarning_; }
    bool isSignedIn() const noexcept { return isSignedIn_; }
    // The window may leave the sign-in gate for the dashboard: the same as isSignedIn, and it changes
    // with isSignedInChanged.
    bool accountAccessGranted() const noexcept { return isSignedIn_; }
    // The text of the last failed sign-in, for the sign-in sheet; none while there is nothing to show.
    std::optional<QString> authError() const {
        return authError_ ? std::optional<QString>(authError_->text) : std::nullopt;
    }
    // What that failure is about: the field to correct, or the service (also while there is none). It
    // changes with authError, under the same signal.
    SignInFault authErrorFault() const noexcept {
        return authError_ ? authError_->fault : SignInFault::service;
    }
    // Start-up has read the stored sign-in; false until then, and never false again afterwards.
    bool authStateResolved() const noexcept { return authStateResolved_; }
    const std::optional<QString>& signedInEmail() const noexcept { return signedInEmail_; }
    // The keychain kept the sign-in, so that the next start finds it; false after a sign-in whose tokens
    // it refused (the Secret Service was gone), until the next sign-in or sign-out.
    bool signInKept() const noexcept { return signInKept_; }
    const StoredEngineSettings& engineSettings() const noexcept { return engineSettings_; }
    // The catalogue models the model store reports installed.
    const std::set<QString>& installedModelIds() const noexcept { return installedModelIds_; }
    // Model id to the fraction downloaded (0 to 1), only while that model's download runs.
    const std::map<QString, double>& downloadProgress() const noexcept { return downloadProgress_; }
    // A key is stored for the speech-to-text / language-model provider selected in engineSettings (see
    // "Key presence" above).
    bool byokHasSTTKey() const noexcept { return byokHasSTTKey_; }
    bool byokHasLLMKey() const noexcept { return byokHasLLMKey_; }

    // ---- Derived state (Readiness.h) ----

    const QList<PelmSetupIssue>& setupIssues() const noexcept { return readiness_.setupIssues; }
    bool engineReady() const noexcept { return readiness_.engineReady; }
    bool translationIsAvailable() const noexcept { return readiness_.translationIsAvailable; }
    bool isTranslationModeEnabled() const noexcept { return readiness_.isTranslationModeEnabled; }
    const QString& preferredLocalModelId() const noexcept { return readiness_.preferredLocalModelId; }

    // ---- Synchronous calls ----

    // The saved recording of `entry` when its file exists.
    virtual std::optional<std::filesystem::path> audioURL(const HistoryEntry& entry) const = 0;
    // Sets micPermissionGranted from the system's answer, asking first when it was never asked.
    virtual void requestMicrophone() = 0;
    // Sets accessibilityGranted from the trust check; starts the keyboard tap once trusted.
    virtual void requestAccessibility() = 0;

    // ---- Calls the caller awaits ----

    // From idle only: starts a hands-free dictation and returns when that start has returned.
    virtual QCoro::Task<> startHandsFreeFromMenuBar() = 0;
    // Ends the running dictation as releasing the hotkey does, or marks a start in progress to abort.
    virtual QCoro::Task<> stopFromMenuBar() = 0;
    // "translate" is ignored while translation is not available.
    virtual QCoro::Task<> setOutputMode(DictationOutputMode mode) = 0;
    virtual QCoro::Task<> setTranslationLanguage(TranslationLanguage language) = 0;
    virtual QCoro::Task<> setMode(EngineMode mode) = 0;
    virtual QCoro::Task<> selectOfflineModel(QString modelId) = 0;
    // Adds a downloadProgress entry for the run of the download; does not select the model.
    virtual QCoro::Task<> downloadModel(WhisperModel model) = 0;
    virtual QCoro::Task<> deleteModel(WhisperModel model) = 0;
    virtual QCoro::Task<> setSaveAudioRecordings(bool on) = 0;
    // Also resets the provider's model to its default.
    virtual QCoro::Task<> setBYOKSTTProvider(BYOKSTTProvider provider) = 0;
    virtual QCoro::Task<> setBYOKLLMProvider(BYOKLLMProvider provider) = 0;
    // The model text as given.
    virtual QCoro::Task<> setBYOKSTTModel(QString model) = 0;
    virtual QCoro::Task<> setBYOKLLMModel(QString model) = 0;
    virtual QCoro::Task<> setBYOKLLMEnabled(bool on) = 0;
    virtual QCoro::Task<> setBYOKDictationMode(BYOKDictationMode mode) = 0;
    // Stores the key for the selected provider (trimmed; blank removes it) and then updates the key
    // presence flag. Awaited, so that a test of a key just typed reads the stored one. Returns why the
    // key was not stored (the key store's reason: a control character inside it, for example), none when
    // it was; a key not stored leaves the one stored before.
    virtual QCoro::Task<std::optional<QString>> setBYOKSTTKey(QString key) = 0;
    virtual QCoro::Task<std::optional<QString>> setBYOKLLMKey(QString key) = 0;
    // The validator's verdict on the stored key of the selected provider (an empty key when none).
    virtual QCoro::Task<BYOKValidator::Result> validateBYOKSTTKey() = 0;
    virtual QCoro::Task<BYOKValidator::Result> validateBYOKLLMKey() = 0;
    virtual QCoro::Task<> updateBindings(StoredBindings bindings) = 0;
    virtual QCoro::Task<> resetBindings() = 0;
    virtual QCoro::Task<> addDictionaryWord(QString word) = 0;
    virtual QCoro::Task<> removeDictionaryWord(QString word) = 0;
    virtual QCoro::Task<> deleteHistory(QUuid id) = 0;
    virtual QCoro::Task<> clearHistory() = 0;
    // The total size of the saved recordings, 0 when none.
    virtual QCoro::Task<std::int64_t> audioStorageBytes() = 0;
    // Deletes every saved recording; the entries stay.
    virtual QCoro::Task<> clearSavedAudio() = 0;
    // Re-reads both permissions.
    virtual QCoro::Task<> refreshPermissions() = 0;
    // Signs in with e-mail and password (or creates the account when `createIfMissing`). The outcome
    // shows only in the state: isSignedIn on success, authError on failure.
    virtual QCoro::Task<> signInWithEmail(QString email, QString password, bool createIfMissing) = 0;
    // The browser sign-in; a cancelled one leaves isSignedIn and authError as they were.
    virtual QCoro::Task<> signInWithGoogle() = 0;
    virtual QCoro::Task<> signOut() = 0;

    // ---- Synchronous account call ----

    // Forgets the last sign-in failure (the sheet does so each time it is shown).
    virtual void clearAuthError() = 0;

    // ---- Hotkey hold ----

    // While a hold lives the hotkeys rest: the keyboard tap neither swallows nor reports their keys, so a
    // shortcut recorder receives every key, the bound ones included, and no hotkey starts a dictation.
    // The hold is taken at the call (hotkeysHeld() says so at once); the task resumes with its handle only
    // once it is in force: the keyboard tap has let go of the hotkeys' keys and the desktop has processed
    // that, so a key pressed from then on reaches the application (one pressed earlier may still have gone
    // to the tap). Holds nest; the hotkeys come back when the last one is let go. The handle is only a
    // handle: dropping it lets go (one that outlives the controller does nothing).
    [[nodiscard]] QCoro::Task<std::shared_ptr<void>> holdHotkeys();
    bool hotkeysHeld() const noexcept { return hotkeyHolds_ > 0; }

signals:
    void uiStateChanged();
    void interimTextChanged();
    void finalTextChanged();
    void amplitudeChanged();
    void micLiveChanged();
    void micPermissionGrantedChanged();
    void accessibilityGrantedChanged();
    void dictionaryChanged();
    void historyChanged();
    void bindingsChanged();
    void hotkeyConflictWarningChanged();
    void isSignedInChanged();
    void authErrorChanged();
    void authStateResolvedChanged();
    void signedInEmailChanged();
    void signInKeptChanged();
    void engineSettingsChanged();
    void installedModelIdsChanged();
    void downloadProgressChanged();
    void byokHasSTTKeyChanged();
    void byokHasLLMKeyChanged();

    void setupIssuesChanged();
    void engineReadyChanged();
    void translationIsAvailableChanged();
    void isTranslationModeEnabledChanged();
    void preferredLocalModelIdChanged();

protected:
    // Puts the hotkeys to rest as the first hold begins, and wakes them when the last one ends.
    virtual void setHotkeysHeld(bool held) = 0;
    // Resumes once the keyboard follows what setHotkeysHeld() asked last; touches nothing of the
    // controller after its wait, which may outlast it.
    [[nodiscard]] virtual QCoro::Task<> hotkeyHoldInForce() = 0;

    // The only way state changes: each setter stores the value and notifies only on a real change.
    void setUiState(SessionUIState state) {
        assign(uiState_, std::move(state), &UiController::uiStateChanged);
    }
    void setInterimText(QString text) {
        assign(interimText_, std::move(text), &UiController::interimTextChanged);
    }
    void setFinalText(QString text) { assign(finalText_, std::move(text), &UiController::finalTextChanged); }
    void setAmplitude(float level) { assign(amplitude_, level, &UiController::amplitudeChanged); }
    void setMicLive(bool live) { assign(micLive_, live, &UiController::micLiveChanged); }
    void setMicPermissionGranted(bool granted) {
        assign(micPermissionGranted_, granted, &UiController::micPermissionGrantedChanged, Feeds::readiness);
    }
    void setAccessibilityGranted(bool granted) {
        assign(accessibilityGranted_, granted, &UiController::accessibilityGrantedChanged, Feeds::readiness);
    }
    void setDictionary(QStringList terms) {
        assign(dictionary_, std::move(terms), &UiController::dictionaryChanged);
    }
    void setHistory(QList<HistoryEntry> entries) {
        assign(history_, std::move(entries), &UiController::historyChanged);
    }
    void setBindings(StoredBindings bindings) { assign(bindings_, bindings, &UiController::bindingsChanged); }
    void setHotkeyConflictWarning(std::optional<QString> warning) {
        assign(hotkeyConflictWarning_, std::move(warning), &UiController::hotkeyConflictWarningChanged);
    }
    void setIsSignedIn(bool signedIn) {
        assign(isSignedIn_, signedIn, &UiController::isSignedInChanged, Feeds::readiness);
    }
    void setAuthError(std::optional<QString> text, SignInFault fault = SignInFault::service) {
        assign(authError_,
               text ? std::optional<AuthFailure>(AuthFailure{std::move(*text), fault}) : std::nullopt,
               &UiController::authErrorChanged);
    }
    void setAuthStateResolved(bool resolved) {
        assign(authStateResolved_, resolved, &UiController::authStateResolvedChanged);
    }
    void setSignedInEmail(std::optional<QString> email) {
        assign(signedInEmail_, std::move(email), &UiController::signedInEmailChanged);
    }
    void setSignInKept(bool kept) { assign(signInKept_, kept, &UiController::signInKeptChanged); }
    void setEngineSettings(StoredEngineSettings settings) {
        assign(engineSettings_, std::move(settings), &UiController::engineSettingsChanged, Feeds::readiness);
    }
    void setInstalledModelIds(std::set<QString> ids) {
        assign(installedModelIds_, std::move(ids), &UiController::installedModelIdsChanged, Feeds::readiness);
    }
    void setDownloadProgress(std::map<QString, double> progress) {
        assign(downloadProgress_, std::move(progress), &UiController::downloadProgressChanged);
    }
    void setBYOKHasSTTKey(bool present) {
        assign(byokHasSTTKey_, present, &UiController::byokHasSTTKeyChanged, Feeds::readiness);
    }
    void setBYOKHasLLMKey(bool present) {
        assign(byokHasLLMKey_, present, &UiController::byokHasLLMKeyChanged, Feeds::readiness);
    }

private:
    using Signal = void (UiController::*)();
    enum class Feeds { nothing, readiness };

    template <typename Field, typename Value>
    void assign(Field& field, Value&& value, Signal changed, Feeds feeds = Feeds::nothing) {
        if (!replaceIfDifferent(field, std::forward<Value>(value))) {
            return;
        }
        if (feeds == Feeds::readiness) {
            readiness_ = computeReadiness(readinessInputs());
        }
        emit(this->*changed)();
        announceReadiness();
    }

    ReadinessInputs readinessInputs() const;
    // Emits the signal of each derived member whose value differs from the one last announced. Comparing
    // with what was announced, not with the value before this change, keeps one signal per change when a
    // slot changes another input in between.
    void announceReadiness();

    SessionUIState uiState_;
    QString interimText_;
    QString finalText_;
    float amplitude_ = 0;
    bool micLive_ = false;
    bool micPermissionGranted_ = false;
    bool accessibilityGranted_ = false;
    QStringList dictionary_;
    QList<HistoryEntry> history_;
    StoredBindings bindings_;
    std::optional<QString> hotkeyConflictWarning_;
    bool isSignedIn_ = false;
    struct AuthFailure {
        QString text;
        SignInFault fault;
        friend bool operator==(const AuthFailure&, const AuthFailure&) = default;
    };
    std::optional<AuthFailure> authError_;
    bool authStateResolved_ = false;
    std::optional<QString> signedInEmail_;
    bool signInKept_ = true;
    StoredEngineSettings engineSettings_;
    std::set<QString> installedModelIds_;
    std::map<QString, double> downloadProgress_;
    bool byokHasSTTKey_ = false;
    bool byokHasLLMKey_ = false;
    int hotkeyHolds_ = 0;
    Readiness readiness_;  // current
    Readiness announced_;  // as the derived signals last told it
};

}  // namespace pelm
