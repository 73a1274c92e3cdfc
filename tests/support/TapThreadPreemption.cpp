/*
 * Defines three xcb functions under their own names, so that calls reach these first and are
 * passed on to the next definition in the library search order. Around that call the tap's thread
 * sleeps for a pause held in one atomic value for the whole process; other threads go straight
 * through. The value comes from the environment at load time, and a TapThreadPause overwrites it.
 */
#include "support/TapThreadPreemption.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>
#include <xcb/xcb.h>

namespace {

// The pause in microseconds; the preloaded module starts with the environment's.
std::atomic<long> pauseMicroseconds{[] {
    // "20" gives 20000 microseconds; an unset variable or text without a leading number gives 0,
    // which means no pause.
    const char* milliseconds = std::getenv("PELM_TEST_TAP_PAUSE_MS");
    return milliseconds != nullptr ? std::atol(milliseconds) * 1000 : 0L;
}()};

bool onTheTapsThread() {
    // Linux thread names take at most 16 bytes with the closing zero, so the name fits whole.
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
           std::strcmp(name, "pelm-eventtap") == 0;
}

}  // namespace

extern "C" xcb_get_input_focus_cookie_t xcb_get_input_focus(xcb_connection_t* connection) {
    using Request = xcb_get_input_focus_cookie_t (*)(xcb_connection_t*);
    static const auto next = reinterpret_cast<Request>(dlsym(RTLD_NEXT, "xcb_get_input_focus"));
    const xcb_get_input_focus_cookie_t cookie = next(connection);
    // The pause is read once, so the value tested is the value slept, even when another thread
    // changes it meanwhile.
    if (const long pause = pauseMicroseconds.load(); pause > 0 && onTheTapsThread()) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    return cookie;
}

extern "C" xcb_query_pointer_cookie_t xcb_query_pointer(xcb_connection_t* connection, xcb_window_t window) {
    using Request = xcb_query_pointer_cookie_t (*)(xcb_connection_t*, xcb_window_t);
    static const auto next = reinterpret_cast<Request>(dlsym(RTLD_NEXT, "xcb_query_pointer"));
    // Before the request leaves: the server answers with the pointer as it is after the pause.
    if (const long pause = pauseMicroseconds.load(); pause > 0 && onTheTapsThread()) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    return next(connection, window);
}

extern "C" int xcb_poll_for_reply(xcb_connection_t* connection, unsigned int request, void** reply,
                                  xcb_generic_error_t** error) {
    using Poll = int (*)(xcb_connection_t*, unsigned int, void**, xcb_generic_error_t**);
    static const auto next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "xcb_poll_for_reply"));
    const int answered = next(connection, request, reply, error);
    // 0 means that neither a reply nor an error was in yet. An answer arriving during the sleep is
    // still reported as 0 to the caller, which has to poll again to find it.
    if (const long pause = pauseMicroseconds.load(); pause > 0 && answered == 0 && onTheTapsThread()) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    return answered;
}

namespace pelm::testing {

TapThreadPause::TapThreadPause(std::chrono::microseconds pause) {
    pauseMicroseconds = static_cast<long>(pause.count());
}

TapThreadPause::~TapThreadPause() {
    // Ends pausing altogether, whatever was set before; a sleep already begun runs its full
    // length.
    pauseMicroseconds = 0;
}

}  // namespace pelm::testing
