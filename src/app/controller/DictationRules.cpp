/*
 * Judges how a dictation ended and measures its text, with functions that keep no state between
 * calls.
 */
#include "app/controller/DictationRules.h"

#include <array>
#include <charconv>

#include "inject/TextUnits.h"

namespace pelm {

bool endsWithNoAudio(float peak, bool injected, std::optional<Clock::TimePoint> pressInstant,
                     Clock::TimePoint now) {
    // A peak of exactly 0.002 already counts as live.
    if (peak >= kLiveLevel || injected) {
        return false;
    }
    // The comparison is strict: a stop exactly 800 ms after the press is not reported.
    return !pressInstant || now - *pressInstant > kNoAudioAfter;
}

std::int64_t wordCount(const QString& text) {
    std::int64_t words = 0;
    bool inWord = false;
    // A word counts at its first character, so runs of spaces add nothing: " a  b" gives 2.
    for (const QChar c : text) {
        if (c.isSpace()) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

QString leadingCharacters(const QString& text, qsizetype count) {
    return userCharacters(text).mid(0, count).join(QString());
}

qsizetype characterCount(const QString& text) {
    return userCharacters(text).size();
}

bool isEndOfSpeech(const QString& eventType) {
    return eventType.contains(QLatin1String("ENDPOINT_END")) || eventType == QLatin1String("endpointEnd");
}

QString shortestText(float value) {
    std::array<char, 32> buffer{};
    // to_chars writes no terminating zero, so the length comes from result.ptr.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

}  // namespace pelm
