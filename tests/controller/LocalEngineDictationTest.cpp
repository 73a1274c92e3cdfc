// One dictation through each engine that needs no gateway, from the frames of recorded speech to the
// injected text, the history entry and its recording: on the device with the generated whisper model, and
// with the user's own keys against local stand-ins for the speech and language-model providers.

#include <filesystem>

#include <gtest/gtest.h>
#include <sched.h>

#include "LocalProviderServers.h"
#include "RealDictation.h"
#include "SpeechFixture.h"

namespace pelm {
namespace {

using testing::ControllerFixture;

// The engine gives whisper a thread count from the processors this process may use. With random weights
// the decoder's way through depends on how the sums are split between threads: one processor, so one
// thread, makes the transcription the same in every run.
class OneProcessor {
public:
    OneProcessor() {
        ::sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OneProcessor() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t saved_{};
};

TEST(OnDeviceDictation, FromTheMicrophoneThroughWhisperToTheInjectedTextAndTheHistory) {
    const OneProcessor oneProcessor;
    testing::RealEngines engines(0);
    const QByteArray speech = testing::readSpeechPcm(testing::fixtureFile("PELM_SPEECH_WAV"));
    ControllerFixture f(true, &engines.factory);
    const WhisperModel model = *WhisperModel::byId(u"tiny.en");
    const std::filesystem::path installed = f.models.localURL(model);
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::copy_file(testing::fixtureFile("PELM_WHISPER_MODEL"), installed);
    StoredEngineSettings settings;
    settings.mode = EngineMode::local;
    settings.offlineModelId = model.id;
    f.controller.setEngineSettings(settings);
    f.controller.setIsSignedIn(true);

    testing::dictate(f, speech);

    EXPECT_EQ(f.controller.uiState(), SessionUIState::idle()) << "the transcription failed";
    const HistoryEntry entry = testing::recordedDictation(f, speech.size());
    EXPECT_EQ(entry.text, f.controller.finalText());
    ASSERT_EQ(f.analytics.ended.size(), 1U);
    EXPECT_EQ(f.analytics.ended[0].mode, "local");
    EXPECT_FALSE(f.analytics.ended[0].hadError);
}

TEST(OwnKeyEngineDictation, FromTheMicrophoneThroughBothProvidersToTheInjectedTextAndTheHistory) {
    testing::LocalWsServer deepgram;
    testing::ScriptedHttpServer openAI;
    openAI.respond(200, R"({"choices":[{"message":{"content":"Hello, world!"},"finish_reason":"stop"}]})");
    BYOKEndpoints endpoints;
    endpoints.deepgramStreaming = deepgram.base();
    endpoints.openAIBase = openAI.base().toString() + QStringLiteral("/v1");
    testing::RealEngines engines(0, endpoints);
    const QByteArray speech = testing::readSpeechPcm(testing::fixtureFile("PELM_SPEECH_WAV"));

    ControllerFixture f(true, &engines.factory);
    testing::runTask(f.keys.setSTTKey(QStringLiteral("dg-key"), BYOKSTTProvider::deepgram));
    testing::runTask(f.keys.setLLMKey(QStringLiteral("sk-key"), BYOKLLMProvider::openai));
    StoredEngineSettings settings;
    settings.mode = EngineMode::byok;
    settings.byokSTTProvider = BYOKSTTProvider::deepgram;
    settings.byokSTTModel = QStringLiteral("nova-3");
    settings.byokLLMProvider = BYOKLLMProvider::openai;
    settings.byokLLMEnabled = true;
    f.controller.setEngineSettings(settings);
    f.controller.setIsSignedIn(true);

    // The provider's part: the final result once the audio is in, the end of the stream once it is
    // asked to close it.
    qsizetype audioBytes = 0;
    bool answered = false;
    bool closed = false;
    const auto provider = [&] {
        audioBytes = 0;
        bool closeAsked = false;
        for (const auto& message : deepgram.received()) {
            audioBytes += message.binary ? message.data.size() : 0;
            closeAsked = closeAsked || message.data == R"({"type":"CloseStream"})";
        }
        if (!answered && audioBytes == speech.size()) {
            answered = true;
            deepgram.sendText(QStringLiteral(
                R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"Hello world."}]}})"));
        }
        if (answered && closeAsked && !closed) {
            closed = true;
            deepgram.closePeer();
        }
    };
    testing::dictate(f, speech, provider);

    EXPECT_EQ(audioBytes, speech.size());
    EXPECT_EQ(deepgram.handshake().rawHeader("Authorization"), "Token dg-key");
    ASSERT_EQ(openAI.requests().size(), 1U);
    EXPECT_EQ(openAI.requests()[0].headers.at("authorization"), "Bearer sk-key");
    const HistoryEntry entry = testing::recordedDictation(f, speech.size());
    EXPECT_EQ(entry.text, "Hello, world!");
    ASSERT_EQ(f.analytics.ended.size(), 1U);
    EXPECT_EQ(f.analytics.ended[0].mode, "byok");
    EXPECT_FALSE(f.analytics.ended[0].hadError);
}

}  // namespace
}  // namespace pelm
