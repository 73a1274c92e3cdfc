#pragma once
// What the start of a dictation asks of the desktop beyond the platform's microphone: the selected text
// for the wand, the default input device, and the microphone permission with its prompt. Small seams, so
// that tests script them; the application's versions sit over the platform modules.

#include <optional>

#include <QCoroTask>
#include <QString>

#include "inject/SelectionCapturer.h"
#include "platform/Microphone.h"

namespace pelm {

class SelectionSource {
public:
    virtual ~SelectionSource() = default;
    // The text selected in the focused element of the application `focus` was taken in; empty when
    // nothing is, or when it could not be read (`unread` says whether something may be selected all the
    // same).
    virtual QCoro::Task<WandSelection> selectedText(FocusSnapshot focus) = 0;
};

class CapturedSelection final : public SelectionSource {
public:
    explicit CapturedSelection(SelectionCapturer& capturer) : capturer_(capturer) {}
    QCoro::Task<WandSelection> selectedText(FocusSnapshot focus) override {
        return capturer_.capture(std::move(focus));
    }

private:
    SelectionCapturer& capturer_;
};

class InputDevices {
public:
    virtual ~InputDevices() = default;
    // The readable name of the sound server's default input source; nothing while there is none.
    virtual std::optional<QString> defaultInputName() = 0;
};

// The application's: the platform microphone's default source, by its human-readable name when it has
// one.
class MicrophoneInputDevices final : public InputDevices {
public:
    explicit MicrophoneInputDevices(const Microphone& microphone) : microphone_(microphone) {}
    std::optional<QString> defaultInputName() override {
        const std::optional<MicrophoneSource> source = microphone_.defaultSource();
        if (!source) {
            return std::nullopt;
        }
        return QString::fromStdString(source->description.empty() ? source->name : source->description);
    }

private:
    const Microphone& microphone_;
};

class MicrophoneAccess {
public:
    virtual ~MicrophoneAccess() = default;
    virtual MicrophoneAuthorization status() const = 0;
    // Asks the user when the status is not determined; whether access is granted.
    virtual QCoro::Task<bool> request() = 0;
};

// Linux has no microphone permission: the platform answers authorized and nobody is asked.
class PlatformMicrophoneAccess final : public MicrophoneAccess {
public:
    explicit PlatformMicrophoneAccess(Microphone& microphone) : microphone_(microphone) {}
    MicrophoneAuthorization status() const override { return microphone_.authorization(); }
    QCoro::Task<bool> request() override { co_return status() == MicrophoneAuthorization::authorized; }

private:
    Microphone& microphone_;
};

}  // namespace pelm
