#pragma once
// Synthetic keys through XTest on Qt's X connection. Characters that the keyboard map lacks are typed by
// mapping them onto a spare key code for the moment, and pausing so that applications, which reload the
// map on their own time, read the new mapping. Marks its typing with SynthesizedTyping. Main thread.

#include <optional>

#include "core/Clock.h"
#include "platform/SynthesizedTyping.h"
#include "platform/SyntheticKeys.h"

namespace pelm {

class XTestSyntheticKeys final : public SyntheticKeys {
public:
    XTestSyntheticKeys(Clock& clock, SynthesizedTyping& ownTyping);
    ~XTestSyntheticKeys() override;

    [[nodiscard]] QCoro::Task<KeyboardReadiness> prepare(Clock::Duration grabWait,
                                                         std::stop_token stop) override;
    [[nodiscard]] QCoro::Task<KeySendResult> sendShortcut(EditShortcut shortcut) override;
    [[nodiscard]] QCoro::Task<KeySendResult> typeCharacter(QString character) override;

private:
    [[nodiscard]] QCoro::Task<KeySendResult> typeKeysym(unsigned long keysym);

    Clock& clock_;
    SynthesizedTyping& ownTyping_;
    std::optional<unsigned char> spareKeycode_;  // mapped by us, to be cleared again
};

}  // namespace pelm
