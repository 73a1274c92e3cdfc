#pragma once
// One push-to-talk dictation of recorded speech through a real engine, from the microphone's frames to
// the stop, and what it must leave behind.

#include <chrono>
#include <cstdint>
#include <functional>

#include <QByteArray>

#include "RealEngines.h"
#include "SessionControllerHarness.h"

namespace pelm::testing {

// Starts a push-to-talk dictation in `f` with its settings, hands `pcm` (16 kHz mono s16le) to the
// microphone in 25 ms fragments and stops once the microphone is live. `duringStop` runs on every turn of
// the event loop until the stop has ended (the peer's part, when it has one); the controller's clock
// moves by a second, the engine's waits take real time up to `limit`.
inline void dictate(ControllerFixture& f, const QByteArray& pcm, const std::function<void()>& duringStop = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    Started starting(f.controller.beginSession(SessionSource::ptt));
    runUntil([&] { return starting.done(); });
    ASSERT_EQ(f.controller.uiState(), SessionUIState::recording(SessionSource::ptt));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.constData());
    for (qsizetype at = 0; at < pcm.size(); at += 800) {
        f.microphone.deliver(
            {bytes + at, static_cast<std::size_t>(std::min<qsizetype>(800, pcm.size() - at))});
    }
    runUntil([&] { return f.controller.micLive(); });
    f.clock.advance(std::chrono::seconds(1));
    Started stopping(f.controller.endSession());
    runUntil(
        [&] {
            if (duringStop) {
                duringStop();
            }
            return stopping.done();
        },
        limit);
    EXPECT_TRUE(f.controller.uiState().isIdle());
}

// The one history entry the dictation left, once written, after checking that its recording holds
// `pcmBytes` of audio and that the injector got its text trimmed.
inline HistoryEntry recordedDictation(ControllerFixture& f, qsizetype pcmBytes) {
    runUntil([&] {
        return f.injected->texts.size() == 1 && f.controller.history().size() == 1 &&
               f.controller.historyWritesInFlight() == 0;
    });
    const HistoryEntry entry = f.controller.history().at(0);
    EXPECT_FALSE(entry.text.trimmed().isEmpty());
    EXPECT_EQ(f.injected->texts.value(0), entry.text.trimmed());
    const auto wav = f.history.audioURL(entry);
    EXPECT_TRUE(wav.has_value());
    if (wav) {
        EXPECT_EQ(std::filesystem::file_size(*wav), 44U + static_cast<std::uintmax_t>(pcmBytes));
    }
    // What the history file holds, not only the store's memory.
    QFile file(QDir(QString::fromStdString(f.dir().string())).filePath(QStringLiteral("history.json")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(historyIdText(entry.id).toUtf8()));
    return entry;
}

}  // namespace pelm::testing
