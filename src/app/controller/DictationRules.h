#pragma once
// The small rules of a dictation's end and of its text, as pure functions.

#include <chrono>
#include <cstdint>
#include <optional>

#include <QString>

#include "core/Clock.h"

namespace pelm {

// The level a sample must reach for the microphone to count as live.
inline constexpr float kLiveLevel = 0.002F;
// How long after the press a silent dictation counts as a microphone problem.
inline constexpr std::chrono::milliseconds kNoAudioAfter{800};

// The level above which a hands-free dictation on the device or own keys counts as hearing a voice.
inline constexpr float kVoiceLevel = 0.02F;
// How long after its start a dictation whose level never reached kLiveLevel is stopped.
inline constexpr std::chrono::seconds kNoAudioWatchdog{5};

// The hands-free silence stop: the silence runs from the last level above kVoiceLevel (from the start when
// there was none) and is tested only when a level arrives.
class SilenceWatch {
public:
    SilenceWatch(Clock::TimePoint start, Clock::Duration timeout) : lastVoice_(start), timeout_(timeout) {}

    // Whether the dictation has now been silent for longer than the time-out.
    bool silentTooLong(float level, Clock::TimePoint now) {
        if (level > kVoiceLevel) {
            lastVoice_ = now;
            return false;
        }
        return now - lastVoice_ > timeout_;
    }

private:
    Clock::TimePoint lastVoice_;
    Clock::Duration timeout_;
};

// A stopped dictation that injected nothing, whose level never reached kLiveLevel, and that ran for more
// than kNoAudioAfter from the press (or has no press instant) points at a silent microphone.
bool endsWithNoAudio(float peak, bool injected, std::optional<Clock::TimePoint> pressInstant,
                     Clock::TimePoint now);

// The words of `text`: its pieces between white space, line breaks included.
std::int64_t wordCount(const QString& text);

// The first `count` user-perceived characters of `text`.
QString leadingCharacters(const QString& text, qsizetype count);

// The number of user-perceived characters of `text`.
qsizetype characterCount(const QString& text);

// Whether an engine event's type reports the end of speech: "ENDPOINT_END" anywhere in it (the gateway's
// name and its variants), or "endpointEnd" (the cloud engine's form).
bool isEndOfSpeech(const QString& eventType);

// The shortest decimal text that reads back as the same float ("0.0019", "0", "1e-05").
QString shortestText(float value);

}  // namespace pelm
