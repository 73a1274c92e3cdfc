// SessionController: the settings, models, keys, vocabulary and history operations the screens call.

#include <exception>
#include <utility>

#include "app/controller/ControllerLogging.h"
#include "app/controller/SessionController.h"
#include "byok/BYOKKeystore.h"
#include "storage/TranslationLanguages.h"

namespace pelm {
namespace {

// Carries out what the screens ask for and keeps the published state in step with the stores. A
// settings edit copies the current settings, changes its fields and goes through commitSettings,
// which publishes the copy and then saves it. Vocabulary, history and model operations work the
// other way round: the store changes first and its new content is then published. Coroutines that
// publish after a wait hold a QPointer and leave if the controller is gone.
QString rawText(EngineMode mode) {
    const std::string_view raw = rawValue(mode);
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

}  // namespace

// ---- Engine settings ----

QCoro::Task<> SessionController::commitSettings(StoredEngineSettings edited) {
    // Published before the save, so the next edit starts from it. If the output mode is changed
    // while a model choice is still being saved, its copy already holds the new model and does not
    // write the old one back.
    setEngineSettings(edited);
    // Called before the first suspension of every edit, so the store receives the saves in edit order.
    co_await deps_.engineSettingsStore.save(std::move(edited));
}

QCoro::Task<> SessionController::setMode(EngineMode mode) {
    const QPointer<SessionController> self(this);
    const EngineMode previous = engineSettings().mode;
    // Only a real change is counted, but choosing the same mode again still runs the rest.
    // Choosing server mode again therefore retries a gateway whose start failed.
    if (mode != previous) {
        deps_.analytics.modeSwitched(rawText(previous), rawText(mode));
    }
    // The connection error has no timer, so a mode change has to take it down. connectServerMode
    // puts it up again if the start fails once more.
    clearGatewayError();
    StoredEngineSettings edited = engineSettings();
    edited.mode = mode;
    co_await commitSettings(std::move(edited));
    if (!self) {
        co_return;
    }
    // connectServerMode refreshes the sign-in itself, so just the other modes do it here. With the
    // gateway already started it does nothing further.
    if (mode == EngineMode::server) {
        co_await connectServerMode();
    } else {
        co_await refreshSignedInState();
    }
}

QCoro::Task<> SessionController::setOutputMode(DictationOutputMode mode) {
    // Only translation depends on the engine mode; other output modes pass straight through. A
    // refusal leaves the settings untouched and unsaved.
    if (mode == DictationOutputMode::translate && !computeTranslationIsAvailable(engineSettings())) {
        qCInfo(lcSessionController) << "translate refused: the engine mode cannot translate";
        co_return;
    }
    StoredEngineSettings edited = engineSettings();
    edited.outputMode = mode;
    co_await commitSettings(std::move(edited));
}

const TranslationLanguage& SessionController::translationLanguage() const {
    // The settings hold just the code, so the language is looked up again on each call and follows
    // an edit at once.
    return TranslationLanguages::language(engineSettings().translationLanguageCode);
}

QCoro::Task<> SessionController::setTranslationLanguage(TranslationLanguage language) {
    // Compared before the commit, because afterwards the settings hold the new code and no change
    // would be seen.
    if (language.code != engineSettings().translationLanguageCode) {
        deps_.analytics.languageSelected(language.code);
    }
    StoredEngineSettings edited = engineSettings();
    edited.translationLanguageCode = language.code;
    co_await commitSettings(std::move(edited));
}

QCoro::Task<> SessionController::setSaveAudioRecordings(bool on) {
    StoredEngineSettings edited = engineSettings();
    edited.saveAudioRecordings = on;
    co_await commitSettings(std::move(edited));
}

QCoro::Task<> SessionController::selectOfflineModel(QString modelId) {
    StoredEngineSettings edited = engineSettings();
    edited.offlineModelId = std::move(modelId);
    co_await commitSettings(std::move(edited));
}

QCoro::Task<> SessionController::setBYOKSTTProvider(BYOKSTTProvider provider) {
    const QPointer<SessionController> self(this);
    StoredEngineSettings edited = engineSettings();
    edited.byokSTTProvider = provider;
    // A model belongs to its provider, so the old name cannot stay. Choosing the current provider
    // again also puts its default model back.
    edited.byokSTTModel = defaultModel(provider);
    co_await commitSettings(std::move(edited));
    if (self) {
        // Keys are stored per provider, so the presence flag still speaks for the previous one
        // until this refresh.
        co_await refreshKeyPresence();
    }
}

QCoro::Task<> SessionController::setBYOKLLMProvider(BYOKLLMProvider provider) {
    const QPointer<SessionController> self(this);
    StoredEngineSettings edited = engineSettings();
    edited.byokLLMProvider = provider;
    // The same rule as for speech-to-text: a new provider comes with its own default model, and a
    // different one is chosen afterwards.
    edited.byokLLMModel = defaultModel(provider);
    co_await commitSettings(std::move(edited));
    if (self) {
        co_await refreshKeyPresence();
    }
}

QCoro::Task<> SessionController::setBYOKSTTModel(QString model) {
    StoredEngineSettings edited = engineSettings();
    edited.byokSTTModel = std::move(model);
    co_await commitSettings(std::move(edited));
}

QCoro::Task<> SessionController::setBYOKLLMModel(QString model) {
    StoredEngineSettings edited = engineSettings();
    edited.byokLLMModel = std::move(model);
    co_await commitSettings(std::move(edited));
}

QCoro::Task<> SessionController::setBYOKLLMEnabled(bool on) {
    StoredEngineSettings edited = engineSettings();
    edited.byokLLMEnabled = on;
    co_await commitSettings(std::move(edited));
}

QCoro::Task<> SessionController::setBYOKDictationMode(BYOKDictationMode mode) {
    StoredEngineSettings edited = engineSettings();
    edited.byokDictationMode = mode;
    co_await commitSettings(std::move(edited));
}

// ---- Own-key keys ----

QCoro::Task<std::optional<QString>> SessionController::setBYOKSTTKey(QString key) {
    const QPointer<SessionController> self(this);
    // (Named values only inside co_await: g++ 12 destroys temporaries there twice.)
    QCoro::Task<> storing = deps_.keys.setSTTKey(std::move(key), engineSettings().byokSTTProvider);
    // An empty result means the key was stored; otherwise it is the text to show the user.
    std::optional<QString> refusal = co_await storeKey(std::move(storing), "speech-to-text");
    if (self) {
        co_await refreshKeyPresence();
    }
    co_return refusal;
}

QCoro::Task<std::optional<QString>> SessionController::setBYOKLLMKey(QString key) {
    const QPointer<SessionController> self(this);
    // The provider is read here, before any wait, so the key is filed under the one selected when
    // the user entered it, even if the selection changes during the save.
    QCoro::Task<> storing = deps_.keys.setLLMKey(std::move(key), engineSettings().byokLLMProvider);
    std::optional<QString> refusal = co_await storeKey(std::move(storing), "language-model");
    if (self) {
        co_await refreshKeyPresence();
    }
    // The result is a local value, so the caller gets it even if the controller went away during
    // the save.
    co_return refusal;
}

QCoro::Task<std::optional<QString>> SessionController::storeKey(QCoro::Task<> storing, const char* kind) {
    try {
        co_await std::move(storing);
    } catch (const BYOKKeyRejected& refused) {
        // A rejected key is caught ahead of the general handler so that its own wording reaches
        // the screen. Other failures give a fixed sentence, with the detail going to the log.
        co_return QString::fromUtf8(refused.what());
    } catch (const std::exception& error) {
        qCWarning(lcSessionController, "storing the %s key failed: %s", kind, error.what());
        co_return QStringLiteral("The key could not be saved");
    }
    co_return std::nullopt;
}

QCoro::Task<> SessionController::refreshKeyPresence() {
    const QPointer<SessionController> self(this);
    // Both providers are noted before the first wait, since the answers below hold for these two
    // and not for whatever is selected by then.
    const BYOKSTTProvider stt = engineSettings().byokSTTProvider;
    const BYOKLLMProvider llm = engineSettings().byokLLMProvider;
    const bool hasSTT = co_await deps_.keys.hasSTTKey(stt);
    if (!self) {
        co_return;
    }
    const bool hasLLM = co_await deps_.keys.hasLLMKey(llm);
    if (!self) {
        co_return;
    }
    // A provider changed meanwhile: its own refresh follows and answers for it.
    if (engineSettings().byokSTTProvider == stt) {
        setBYOKHasSTTKey(hasSTT);
    }
    // Each answer is judged separately: if only the speech-to-text provider changed during the
    // waits, its answer is dropped and this one still lands.
    if (engineSettings().byokLLMProvider == llm) {
        setBYOKHasLLMKey(hasLLM);
    }
}

QCoro::Task<BYOKValidator::Result> SessionController::validateBYOKSTTKey() {
    // A copy, so that provider, model and key belong together even if the user edits the settings
    // while the key is being read.
    const StoredEngineSettings settings = engineSettings();
    const std::optional<QString> key = co_await deps_.keys.sttKey(settings.byokSTTProvider);
    co_return co_await deps_.validator.validateSTT(settings.byokSTTProvider, settings.byokSTTModel,
                                                   key.value_or(QString()));
}

QCoro::Task<BYOKValidator::Result> SessionController::validateBYOKLLMKey() {
    const StoredEngineSettings settings = engineSettings();
    const std::optional<QString> key = co_await deps_.keys.llmKey(settings.byokLLMProvider);
    // With no key stored, an empty one is passed on, so the verdict comes from the validator in
    // that case too.
    co_return co_await deps_.validator.validateLLM(settings.byokLLMProvider, settings.byokLLMModel,
                                                   key.value_or(QString()));
}

// ---- Bindings ----

QCoro::Task<> SessionController::updateBindings(StoredBindings bindings) {
    const QPointer<SessionController> self(this);
    // The screens show the new keys at once, while the engine and a running tap get them only
    // after the save has returned.
    setBindings(bindings);
    co_await deps_.bindingStore.save(bindings);
    if (self) {
        applyBindings(bindings);
    }
}

QCoro::Task<> SessionController::resetBindings() {
    const QPointer<SessionController> self(this);
    co_await deps_.bindingStore.resetToDefault();
    if (self) {
        // Unlike an update, a reset shows nothing new until the store has finished, and then
        // publishes and applies the defaults together.
        setBindings(StoredBindings::defaults());
        applyBindings(StoredBindings::defaults());
    }
}

// ---- On-device models ----

std::set<QString> SessionController::installedLocalModelIds() const {
    std::set<QString> ids;
    // The store is asked about each catalog entry, so a model outside the catalog does not appear.
    // The set is only returned; callers publish it.
    for (const WhisperModel& model : WhisperModel::catalog()) {
        if (deps_.models.isInstalled(model)) {
            ids.insert(model.id);
        }
    }
    return ids;
}

QCoro::Task<> SessionController::selectInstalledLocalModelWhenNeeded() {
    // Reads the published set of installed models, so callers must refresh that first, as
    // bootstrap and deleteModel do. Outside local mode the selection is left alone even if its
    // model is missing.
    if (engineSettings().mode != EngineMode::local ||
        installedModelIds().contains(engineSettings().offlineModelId)) {
        co_return;
    }
    const std::optional<QString> fallback = firstInstalledFallbackModel(installedModelIds());
    // With no fallback to offer, the setting keeps naming the missing model.
    if (!fallback) {
        co_return;
    }
    qCInfo(lcSessionController) << "selected model not installed; selecting" << *fallback;
    StoredEngineSettings edited = engineSettings();
    edited.offlineModelId = *fallback;
    co_await commitSettings(std::move(edited));
}

void SessionController::setDownloadEntry(const QString& modelId, std::optional<double> fraction) {
    std::map<QString, double> progress = downloadProgress();
    // A fraction adds or updates the entry and nullopt removes it. The change is made on a copy,
    // and the whole map goes through the setter.
    if (fraction) {
        progress[modelId] = *fraction;
    } else {
        progress.erase(modelId);
    }
    setDownloadProgress(std::move(progress));
}

QCoro::Task<> SessionController::downloadModel(WhisperModel model) {
    // An id in this map marks a running download. It is checked and entered with no wait in
    // between, so two calls for one model cannot both pass.
    if (downloadGenerations_.contains(model.id)) {
        qCWarning(lcSessionController) << "model download refused: already downloading" << model.id;
        co_return;
    }
    const QPointer<SessionController> self(this);
    // Copied because the model itself is moved into the download below, while the id is needed
    // until the end.
    const QString id = model.id;
    // The counter is shared by all models and never reused. If a model's download 3 ended and
    // download 4 runs, a late report from 3 finds 4 under the id and is ignored.
    const std::uint64_t generation = ++lastDownloadGeneration_;
    downloadGenerations_[id] = generation;
    setDownloadEntry(id, 0.0);

    // Reports reach the controller through its event queue, so one may arrive after the download ended:
    // only the download it belongs to may still write the entry.
    auto report = [self, id, generation](double fraction) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, id, generation, fraction] {
                if (!self) {
                    return;
                }
                const auto running = self->downloadGenerations_.find(id);
                if (running != self->downloadGenerations_.end() && running->second == generation) {
                    self->setDownloadEntry(id, fraction);
                }
            },
            Qt::QueuedConnection);
    };
    std::optional<QString> failure;
    try {
        // The token belongs to the controller's lifetime, so shutdown asks a running download to
        // stop.
        co_await deps_.models.download(std::move(model), report, lifetimeStop_.get_token());
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    // From here on, reports still in the queue find no entry for this id and cannot bring the
    // progress back after it is removed below. It also lets the model be downloaded again, whether
    // this attempt worked or not.
    downloadGenerations_.erase(id);
    if (failure) {
        qCCritical(lcSessionController, "model download failed: %s", qUtf8Printable(*failure));
        setError(QStringLiteral("Model download failed"), kErrorShownFor, std::nullopt);
    } else {
        setInstalledModelIds(installedLocalModelIds());
    }
    setDownloadEntry(id, std::nullopt);
}

QCoro::Task<> SessionController::deleteModel(WhisperModel model) {
    try {
        deps_.models.deleteModel(model);
    } catch (const std::exception& error) {
        qCWarning(lcSessionController, "model removal failed: %s", error.what());
    }
    // Read again even after a failed removal, so the list shows what the store really has. It must
    // come before the next call, which picks a replacement from the published set if the deleted
    // model was the selected one.
    setInstalledModelIds(installedLocalModelIds());
    co_await selectInstalledLocalModelWhenNeeded();
}

// ---- Menu controls ----

QCoro::Task<> SessionController::startHandsFreeFromMenuBar() {
    // Starts only from the idle state, so a running dictation or an error on display makes the
    // menu item do nothing.
    if (uiState().isIdle()) {
        co_await beginSession(SessionSource::handsFree);
    }
}

QCoro::Task<> SessionController::stopFromMenuBar() {
    co_await endSession();
}

// ---- Vocabulary and history ----

QCoro::Task<> SessionController::addDictionaryWord(QString word) {
    const QPointer<SessionController> self(this);
    co_await deps_.dictionaryStore.add(std::move(word));
    if (!self) {
        co_return;
    }
    // The list is read back instead of being changed here, so the screens show exactly what the
    // store kept.
    QStringList terms = co_await deps_.dictionaryStore.all();
    if (self) {
        setDictionary(std::move(terms));
    }
}

QCoro::Task<> SessionController::removeDictionaryWord(QString word) {
    const QPointer<SessionController> self(this);
    co_await deps_.dictionaryStore.remove(std::move(word));
    if (!self) {
        co_return;
    }
    QStringList terms = co_await deps_.dictionaryStore.all();
    if (self) {
        setDictionary(std::move(terms));
    }
}

QCoro::Task<> SessionController::clearHistory() {
    const QPointer<SessionController> self(this);
    co_await deps_.historyStore.clear();
    if (self) {
        // The one history change that publishes without reading back: once the store has cleared,
        // the list is simply empty.
        setHistory({});
    }
}

QCoro::Task<> SessionController::deleteHistory(QUuid id) {
    const QPointer<SessionController> self(this);
    co_await deps_.historyStore.remove(id);
    if (!self) {
        co_return;
    }
    QList<HistoryEntry> entries = co_await deps_.historyStore.all();
    if (self) {
        setHistory(std::move(entries));
    }
}

std::optional<std::filesystem::path> SessionController::audioURL(const HistoryEntry& entry) const {
    return deps_.historyStore.audioURL(entry);
}

QCoro::Task<std::int64_t> SessionController::audioStorageBytes() {
    co_return co_await deps_.historyStore.audioStorageBytes();
}

QCoro::Task<> SessionController::clearSavedAudio() {
    const QPointer<SessionController> self(this);
    co_await deps_.historyStore.clearAudio();
    if (!self) {
        co_return;
    }
    // Only the audio was cleared, so the entries are read again and stay on display as the store
    // now holds them.
    QList<HistoryEntry> entries = co_await deps_.historyStore.all();
    if (self) {
        setHistory(std::move(entries));
    }
}

// ---- Sign-in ----

QCoro::Task<> SessionController::refreshSignedInState() {
    const QPointer<SessionController> self(this);
    std::optional<AuthToken> token;
    try {
        token = co_await deps_.auth.cachedToken();
    } catch (const std::exception& error) {
        qCWarning(lcSessionController, "reading the sign-in failed: %s", error.what());
    }
    // A failed read is treated like a missing token: the published sign-in state stays as it was,
    // so an error here does not show a signed-in user as signed out.
    if (!self || !token) {
        co_return;
    }
    setIsSignedIn(true);
    setSignedInEmail(token->userEmail);
    deps_.analytics.identifyFromIDToken(token->idToken);
}

}  // namespace pelm
