#pragma once
// FakeUiController: the controller surface in memory, for screen tests and the screen gallery.
//
// - State: a public setter for every observable member (the surface's own, so the same change rule
//   holds: a signal only on a real change, derived members follow).
// - Call log: every call, in order, as "name(argument, ...)": enumerations as their stored text
//   ("setMode(local)"), Booleans as "true"/"false", a model by its id, a language by its code, a history
//   entry or id by the id's text, bindings as their compact file form, texts as given (keys included:
//   this is a test double).
// - Canned results: validation verdicts (ok by default), recording files by entry id (none by default),
//   the saved-audio size (0 by default), the permissions the system reports (both granted by default),
//   and the sign-in's failure (none by default: sign-ins succeed).
// - Simple effects, so that a screen sees its action land: the settings setters edit engineSettings
//   ("translate" is ignored while translation is not available; a provider change resets its model to
//   the default), a key sets its presence flag (a blank key removes it; one with a control character is
//   refused with the key store's reason), bindings, vocabulary (trimmed, blank and repeated terms ignored),
//   history and saved audio change as the calls say, a download installs the model at once, a deletion
//   uninstalls it (in mode "local" a deleted selection falls back to the first installed preferred model),
//   the permission calls copy the system's answers, sign-out signs out, the menu's start goes from idle to
//   recording(handsFree) and its stop from preparing or recording to idle; a sign-in clears authError, then
//   signs in (the e-mail given becomes signedInEmail, none for Google) or, with a canned failure, sets its
//   text and fault as authError (an empty text sets none, as a cancelled browser sign-in does). Nothing else
//   happens: no timers.
// - Holding: after holdCalls(), each awaited call records itself and then waits until releaseCalls(),
//   which resumes the waiting calls in the order they were made; their effects happen then (a held
//   download shows its downloadProgress entry at 0 meanwhile). Release held calls before destroying
//   the fake.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <QStringList>
#include <QUuid>

#include "app/controller/UiController.h"

namespace pelm {

class FakeUiController final : public UiController {
    Q_OBJECT

public:
    explicit FakeUiController(QObject* parent = nullptr);
    ~FakeUiController() override;

    // ---- State ----
    using UiController::setAccessibilityGranted;
    using UiController::setAmplitude;
    using UiController::setAuthError;
    using UiController::setAuthStateResolved;
    using UiController::setBindings;
    using UiController::setBYOKHasLLMKey;
    using UiController::setBYOKHasSTTKey;
    using UiController::setDictionary;
    using UiController::setDownloadProgress;
    using UiController::setEngineSettings;
    using UiController::setFinalText;
    using UiController::setHistory;
    using UiController::setHotkeyConflictWarning;
    using UiController::setInstalledModelIds;
    using UiController::setInterimText;
    using UiController::setIsSignedIn;
    using UiController::setMicLive;
    using UiController::setMicPermissionGranted;
    using UiController::setSignedInEmail;
    using UiController::setSignInKept;
    using UiController::setUiState;

    // ---- Call log ----
    const QStringList& calls() const noexcept { return calls_; }
    void clearCalls() { calls_.clear(); }

    // ---- Canned results ----
    void setValidateSTTResult(BYOKValidator::Result result) { validateSTTResult_ = std::move(result); }
    void setValidateLLMResult(BYOKValidator::Result result) { validateLLMResult_ = std::move(result); }
    // What audioURL() answers for the entry with `id`.
    void setAudioURL(const QUuid& id, std::optional<std::filesystem::path> file);
    void setAudioStorageBytes(std::int64_t bytes) { audioStorageBytes_ = bytes; }
    // What requestMicrophone(), requestAccessibility() and refreshPermissions() find.
    void setSystemPermissions(bool microphone, bool accessibility);
    // Whether signInWithEmail() and signInWithGoogle() fail, and with which authError text and fault;
    // none: they succeed.
    void setSignInFailure(std::optional<QString> text, SignInFault fault = SignInFault::service) {
        signInFailure_ = std::move(text);
        signInFailureFault_ = fault;
    }

    // ---- Holding ----
    void holdCalls() { holding_ = true; }
    // Stops holding and resumes every waiting call, oldest first.
    void releaseCalls();
    std::size_t heldCallCount() const noexcept { return held_.size(); }

    // ---- The surface ----
    std::optional<std::filesystem::path> audioURL(const HistoryEntry& entry) const override;
    void requestMicrophone() override;
    void requestAccessibility() override;
    void clearAuthError() override;

    QCoro::Task<> startHandsFreeFromMenuBar() override;
    QCoro::Task<> stopFromMenuBar() override;
    QCoro::Task<> setOutputMode(DictationOutputMode mode) override;
    QCoro::Task<> setTranslationLanguage(TranslationLanguage language) override;
    QCoro::Task<> setMode(EngineMode mode) override;
    QCoro::Task<> selectOfflineModel(QString modelId) override;
    QCoro::Task<> downloadModel(WhisperModel model) override;
    QCoro::Task<> deleteModel(WhisperModel model) override;
    QCoro::Task<> setSaveAudioRecordings(bool on) override;
    QCoro::Task<> setBYOKSTTProvider(BYOKSTTProvider provider) override;
    QCoro::Task<> setBYOKLLMProvider(BYOKLLMProvider provider) override;
    QCoro::Task<> setBYOKSTTModel(QString model) override;
    QCoro::Task<> setBYOKLLMModel(QString model) override;
    QCoro::Task<> setBYOKLLMEnabled(bool on) override;
    QCoro::Task<> setBYOKDictationMode(BYOKDictationMode mode) override;
    QCoro::Task<std::optional<QString>> setBYOKSTTKey(QString key) override;
    QCoro::Task<std::optional<QString>> setBYOKLLMKey(QString key) override;
    QCoro::Task<BYOKValidator::Result> validateBYOKSTTKey() override;
    QCoro::Task<BYOKValidator::Result> validateBYOKLLMKey() override;
    QCoro::Task<> updateBindings(StoredBindings bindings) override;
    QCoro::Task<> resetBindings() override;
    QCoro::Task<> addDictionaryWord(QString word) override;
    QCoro::Task<> removeDictionaryWord(QString word) override;
    QCoro::Task<> deleteHistory(QUuid id) override;
    QCoro::Task<> clearHistory() override;
    QCoro::Task<std::int64_t> audioStorageBytes() override;
    QCoro::Task<> clearSavedAudio() override;
    QCoro::Task<> refreshPermissions() override;
    QCoro::Task<> signInWithEmail(QString email, QString password, bool createIfMissing) override;
    QCoro::Task<> signInWithGoogle() override;
    QCoro::Task<> signOut() override;

protected:
    // The hold shows in hotkeysHeld(); there is no keyboard to let go of, so a hold is in force at once,
    // or at releaseCalls() while calls are held.
    void setHotkeysHeld(bool) override {}
    QCoro::Task<> hotkeyHoldInForce() override;

private:
    // Suspends the calling coroutine while calls are held.
    struct Hold {
        FakeUiController& fake;
        bool await_ready() const noexcept { return !fake.holding_; }
        void await_suspend(std::coroutine_handle<> caller) { fake.held_.push_back(caller); }
        void await_resume() const noexcept {}
    };
    Hold hold() { return Hold{*this}; }

    void record(const QString& name, const QStringList& arguments = {}) const;
    template <typename Edit>
    void editSettings(Edit edit);
    void finishSignIn(std::optional<QString> email);

    mutable QStringList calls_;
    BYOKValidator::Result validateSTTResult_ = BYOKValidator::Result::ok();
    BYOKValidator::Result validateLLMResult_ = BYOKValidator::Result::ok();
    std::map<QUuid, std::optional<std::filesystem::path>> audioURLs_;
    std::int64_t audioStorageBytes_ = 0;
    bool systemMicrophoneGranted_ = true;
    bool systemAccessibilityGranted_ = true;
    std::optional<QString> signInFailure_;
    SignInFault signInFailureFault_ = SignInFault::service;
    bool holding_ = false;
    std::vector<std::coroutine_handle<>> held_;
};

}  // namespace pelm
