#pragma once
// What a section of the settings page asks of the page that holds it: the sign-in sheet and the three
// confirmations, which the page owns so that at most one is open and each is tested in one place.

#include "whisper/WhisperModel.h"

namespace pelm {

class SettingsActions {
public:
    virtual void openSignIn() = 0;
    virtual void confirmResetShortcuts() = 0;
    virtual void confirmDeleteSavedAudio() = 0;
    virtual void confirmRemoveModel(const WhisperModel& model) = 0;

protected:
    ~SettingsActions() = default;
};

}  // namespace pelm
