#pragma once
// Keeps the sound server's default input source at hand: a libpulse threaded main loop of its own stays
// connected (never starting a server), reads the default source when it connects and again whenever the
// server or a source changes, and tries to connect again every second while there is no server. Readers
// on any thread get the last answer at once.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <pulse/pulseaudio.h>

#include "platform/Microphone.h"
#include "platform/linux/PulseSourceInfo.h"

namespace pelm {

class PulseDefaultSourceWatch {
public:
    // Nothing when the watch's thread cannot be started.
    static std::unique_ptr<PulseDefaultSourceWatch> start();
    ~PulseDefaultSourceWatch();
    PulseDefaultSourceWatch(const PulseDefaultSourceWatch&) = delete;
    PulseDefaultSourceWatch& operator=(const PulseDefaultSourceWatch&) = delete;

    // The default source when it is a microphone; nothing while there is none, no server, or a monitor.
    std::optional<MicrophoneSource> current() const;

    // How many times the watch has tried to connect so far.
    int connectionAttempts() const noexcept { return connectionAttempts_.load(); }

private:
    PulseDefaultSourceWatch() = default;

    static void onConnectDue(pa_mainloop_api* api, void* self);
    static void onRetryDue(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time,
                           void* self);
    static void onContextState(pa_context* context, void* self);
    static void onServerEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                              void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* self);

    // These run on the loop's thread, or with its lock held.
    void connect();
    void dropContext();
    void retryLater();
    void refresh();
    void lookupDone();
    void publish(std::optional<MicrophoneSource> source);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    pa_operation* lookup_ = nullptr;            // the server or source query in flight
    bool refreshAgain_ = false;                 // something changed while a query was in flight
    std::optional<PulseSourceInfo> candidate_;  // what the source query found

    std::atomic<int> connectionAttempts_ = 0;
    mutable std::mutex mutex_;
    std::optional<MicrophoneSource> current_;  // guarded by mutex_
};

}  // namespace pelm
