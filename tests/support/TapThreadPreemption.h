#pragma once
// The keyboard tap's thread preempted at its worst moments: right after it asks the X server for a round
// trip (xcb_get_input_focus), right after it looked for an answer that was not in yet
// (xcb_poll_for_reply), and just before it asks where the pointer is (xcb_query_pointer), the thread named
// "pelm-eventtap" pauses, as a thread the scheduler takes the processor from does, while our injector
// goes on typing, the answer comes in, or the user's pointer moves on.
// TapThreadPreemption.cpp interposes these calls:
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
