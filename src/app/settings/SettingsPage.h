#pragma once
// SettingsPage: the dashboard's Settings page, one scrolling form with every user setting, in this
// order: readiness, account, transcription (with the own-key providers), output, shortcuts, privacy,
// about and updates, help. It owns what the sections share: the sign-in sheet, the three confirmation
// dialogs and the saved-audio size, measured each time the page is shown.
//
// The page keeps no copy of controller state; every section re-reads the controller when one of its
// signals fires. Its view state (typed keys, test results) lives as long as the page: the dashboard makes
// a new page each time it shows Settings. Tasks it starts survive its deletion (they re-check the page).

#include <cstdint>
#include <optional>

#include <QPointer>

#include "app/design/PageBackground.h"
#include "app/settings/SettingsActions.h"
#include "app/settings/SettingsHooks.h"
#include "whisper/WhisperModel.h"

class QDialog;
class QScrollArea;
class QVBoxLayout;

namespace pelm {

class UiController;
class UpdaterApi;
class UserDefaults;
class PrivacySection;

class SettingsPage : public PelmPageBackground, public SettingsActions {
    Q_OBJECT

public:
    SettingsPage(UiController& controller, UpdaterApi& updater, UserDefaults& defaults,
                 SettingsHooks hooks = {}, QWidget* parent = nullptr);
    ~SettingsPage() override;

    // The width of the empty band on each side of the sections.
    int horizontalMargin() const noexcept { return margin_; }
    // The saved-audio size as last measured.
    std::int64_t audioStorageBytes() const noexcept { return audioStorageBytes_; }
    // The model the remove dialog is asking about.
    const std::optional<WhisperModel>& modelPendingDeletion() const noexcept { return modelPendingDeletion_; }

    void openSignIn() override;
    void confirmResetShortcuts() override;
    void confirmDeleteSavedAudio() override;
    void confirmRemoveModel(const WhisperModel& model) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void measureSavedAudio();
    void setAudioStorageBytes(std::int64_t bytes);
    void applyMargin();

    UiController& controller_;
    SettingsHooks hooks_;
    QScrollArea* scroll_;
    QVBoxLayout* sections_;
    PrivacySection* privacy_ = nullptr;
    int margin_ = 20;
    std::int64_t audioStorageBytes_ = 0;
    // Bumped on each show and hide: a measurement started for an earlier appearance is dropped.
    int appearance_ = 0;
    std::optional<WhisperModel> modelPendingDeletion_;
    QPointer<QDialog> signInSheet_;
};

}  // namespace pelm
