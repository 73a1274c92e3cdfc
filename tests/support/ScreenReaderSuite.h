#pragma once
// A desktop test fixture whose suite runs beside Debian's screen reader: one ScreenReader for all the
// suite's tests (starting one takes seconds), started before any test starts its programs, and the checks
// of what it speaks. Use: `using PelmHeardByAScreenReader = testing::ScreenReaderSuite<PelmOnTheDesktop>;`.

#include <chrono>
#include <memory>

#include <QString>
#include <gtest/gtest.h>

#include "support/ScreenReader.h"

namespace pelm::testing {

template <class DesktopFixture>
class ScreenReaderSuite : public DesktopFixture {
protected:
    static void SetUpTestSuite() {
        DesktopFixture::SetUpTestSuite();
        screenReader = std::make_unique<ScreenReader>();
    }
    static void TearDownTestSuite() {
        screenReader.reset();
        DesktopFixture::TearDownTestSuite();
    }
    void SetUp() override {
        DesktopFixture::SetUp();
        ASSERT_TRUE(screenReader && screenReader->running()) << "the screen reader did not start";
    }

    // Lets the screen reader catch up with what came before, and forgets it.
    static void startListening() {
        using namespace std::chrono_literals;
        ASSERT_TRUE(screenReader->catchUp(60s)) << "the screen reader did not catch up\n"
                                                << screenReader->transcript();
    }
    // `words` are spoken to their end within a generous limit.
    static void expectHeard(const QString& words) {
        using namespace std::chrono_literals;
        EXPECT_TRUE(screenReader->hears(words, 30s)) << "not heard: " << words.toStdString() << "\n"
                                                     << screenReader->transcript();
    }

    static inline std::unique_ptr<ScreenReader> screenReader;
};

}  // namespace pelm::testing
