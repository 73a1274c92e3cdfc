// Without a sound server the default-input watch tries again once a second: a connection that fails at
// once must not schedule two retries, which doubled the attempts every second until the watch's thread
// and the main loop spun.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/linux/PulseDefaultSourceWatch.h"

namespace pelm {
namespace {

TEST(PulseDefaultSourceWatch, WithoutASoundServerTriesAgainOnceASecond) {
    QTemporaryDir folder;
    const QString missingServer = QStringLiteral("unix:") + folder.filePath(QStringLiteral("no-server"));
    ::setenv("PULSE_SERVER", missingServer.toLocal8Bit().constData(), 1);
    const auto watch = PulseDefaultSourceWatch::start();
    ASSERT_NE(watch, nullptr);

    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // Once at the start and once a second after: 4 (fewer on a slow machine); doubling gave 15.
    EXPECT_GE(watch->connectionAttempts(), 1);
    EXPECT_LE(watch->connectionAttempts(), 5);
    EXPECT_FALSE(watch->current().has_value());
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace pelm
