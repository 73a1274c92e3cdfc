// The default input the start waits for, on the session's real sound server (scripts/desktop-session):
// its virtual microphone by name; nothing while the default is a sink's monitor or the microphone is gone;
// the microphone again once it is back.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/controller/StartServices.h"
#include "platform/linux/PulseAudioMicrophone.h"
#include "support/EventLoop.h"
#include "support/SoundServer.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::pactl;
using testing::pactlQuietly;
using testing::runUntil;

class DefaultInputOnTheSoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(sink.empty() || source.empty())
            << "PELM_TEST_MIC_SINK or PELM_TEST_MIC_SOURCE is not set (run inside scripts/desktop-session)";
    }
    void TearDown() override { pactlQuietly({"set-default-source", QString::fromStdString(source)}); }

    std::optional<QString> name() { return devices.defaultInputName(); }

    static std::string variable(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? value : "";
    }

    const std::string sink = variable("PELM_TEST_MIC_SINK");
    const std::string source = variable("PELM_TEST_MIC_SOURCE");
    PulseAudioMicrophone microphone;
    MicrophoneInputDevices devices{microphone};
};

TEST_F(DefaultInputOnTheSoundServer, NamesTheMicrophoneAndNeverAMonitor) {
    runUntil([&] { return name() == QStringLiteral("Test-Microphone"); }, 30s);
    EXPECT_EQ(microphone.defaultSource()->name, source);

    pactl({"set-default-source", QString::fromStdString(sink + ".monitor")});
    runUntil([&] { return !name().has_value(); }, 30s);

    pactl({"set-default-source", QString::fromStdString(source)});
    runUntil([&] { return name() == QStringLiteral("Test-Microphone"); }, 30s);
}

TEST_F(DefaultInputOnTheSoundServer, HasNoneWhileTheOnlyMicrophoneIsGoneAndFindsItWhenItIsBack) {
    runUntil([&] { return name().has_value(); }, 30s);
    {
        testing::MicrophoneRemoved removal(source);
        removal.remove();
        // The server falls back to the speaker's monitor, which is no microphone.
        runUntil([&] { return !name().has_value(); }, 30s);
    }
    runUntil([&] { return name() == QStringLiteral("Test-Microphone"); }, 30s);
}

}  // namespace
}  // namespace pelm
