#pragma once
// The keyboard tap's thread preempted at its worst moment: right after it asks the X server for a round
// trip (xcb_get_input_focus), the thread named "pelm-eventtap" pauses, as a thread the scheduler takes the
// processor from does, while our injector goes on typing. TapThreadPreemption.cpp interposes the request:
// linked into a test program, the pause lasts while a TapThreadPause lives; preloaded into the real one
// (LD_PRELOAD, the pelm_tap_thread_preemption module), PELM_TEST_TAP_PAUSE_MS sets it.

#include <chrono>

namespace pelm::testing {

class TapThreadPause {
public:
    explicit TapThreadPause(std::chrono::microseconds pause);
    ~TapThreadPause();
    TapThreadPause(const TapThreadPause&) = delete;
    TapThreadPause& operator=(const TapThreadPause&) = delete;
};

}  // namespace pelm::testing
