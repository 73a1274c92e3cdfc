/*
 * Keeps track of the sound server's default microphone, so that current() can answer from another
 * thread without asking the server. A loop thread connects, subscribes to changes and, when one
 * comes, asks for the default source's name and then for that source, which publish() stores under
 * mutex_. The connection's state belongs to the loop's thread; the destructor touches it with the
 * loop's lock held. When a connection fails or is lost, a new one is tried a second later, for as
 * long as the watch exists.
 */
#include "platform/linux/PulseDefaultSourceWatch.h"

#include <cassert>
#include <utility>

#include "platform/linux/PulseSourceInfo.h"

namespace pelm {
namespace {

constexpr pa_usec_t kRetryAfter = PA_USEC_PER_SEC;

}  // namespace

std::unique_ptr<PulseDefaultSourceWatch> PulseDefaultSourceWatch::start() {
    std::unique_ptr<PulseDefaultSourceWatch> watch(new PulseDefaultSourceWatch());
    watch->loop_ = pa_threaded_mainloop_new();
    if (watch->loop_ == nullptr) {
        return nullptr;
    }
    pa_threaded_mainloop_set_name(watch->loop_, "pelm-audio-default");
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(watch->loop_);
    pa_mainloop_api_once(api, &PulseDefaultSourceWatch::onConnectDue, watch.get());
    if (pa_threaded_mainloop_start(watch->loop_) < 0) {
        // Cleared as well as freed, so that the destructor run by this return finds no loop and
        // does nothing.
        pa_threaded_mainloop_free(std::exchange(watch->loop_, nullptr));
        return nullptr;
    }
    return watch;
}

PulseDefaultSourceWatch::~PulseDefaultSourceWatch() {
    if (loop_ == nullptr) {
        return;
    }
    assert(!pa_threaded_mainloop_in_thread(loop_));
    pa_threaded_mainloop_lock(loop_);
    dropContext();
    // A retry left pending could connect again between the unlock and the end of the loop.
    if (retry_ != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(std::exchange(retry_, nullptr));
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

std::optional<MicrophoneSource> PulseDefaultSourceWatch::current() const {
    // Takes mutex_ rather than the loop's lock, so a caller does not wait for a callback in
    // progress, just for the store in publish().
    std::lock_guard lock(mutex_);
    return current_;
}

void PulseDefaultSourceWatch::onConnectDue(pa_mainloop_api* /*api*/, void* self) {
    static_cast<PulseDefaultSourceWatch*>(self)->connect();
}

void PulseDefaultSourceWatch::onRetryDue(pa_mainloop_api* api, pa_time_event* event,
                                         const struct timeval* /*time*/, void* data) {
    auto* self = static_cast<PulseDefaultSourceWatch*>(data);
    api->time_free(event);
    // Cleared before connecting: retryLater() does nothing while retry_ is set, so a connection
    // failing at once would otherwise get no further attempt.
    self->retry_ = nullptr;
    self->connect();
}

void PulseDefaultSourceWatch::connect() {
    ++connectionAttempts_;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Pelm");
    if (context_ == nullptr) {
        retryLater();
        return;
    }
    pa_context_set_state_callback(context_, &PulseDefaultSourceWatch::onContextState, this);
    // Never start a sound server: without one there is no microphone.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // onContextState() may have dropped the context already; there is then nothing left to
        // release here.
        dropContext();
        retryLater();
    }
}

void PulseDefaultSourceWatch::dropContext() {
    if (lookup_ != nullptr) {
        pa_operation_cancel(lookup_);
        pa_operation_unref(std::exchange(lookup_, nullptr));
    }
    refreshAgain_ = false;
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(std::exchange(context_, nullptr));
    }
}

void PulseDefaultSourceWatch::retryLater() {
    // A connection that fails at once reports it twice (the state callback, then the call's result): one
    // retry, not two, or the attempts would double every second.
    if (retry_ != nullptr) {
        return;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval due {};
    pa_timeval_add(pa_gettimeofday(&due), kRetryAfter);
    retry_ = api->time_new(api, &due, &PulseDefaultSourceWatch::onRetryDue, this);
}

void PulseDefaultSourceWatch::onContextState(pa_context* context, void* data) {
    auto* self = static_cast<PulseDefaultSourceWatch*>(data);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            // Subscribed before the first query, so that a change made while that query is under
            // way raises an event instead of going unnoticed.
            pa_context_set_subscribe_callback(context, &PulseDefaultSourceWatch::onServerEvent, self);
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                                  PA_SUBSCRIPTION_MASK_SOURCE);
            if (pa_operation* subscription = pa_context_subscribe(context, mask, nullptr, nullptr)) {
                pa_operation_unref(subscription);
            }
            self->refresh();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // A source learnt from the lost connection must not go on being reported.
            self->publish(std::nullopt);
            self->dropContext();
            self->retryLater();
            break;
        default:
            break;
    }
}

void PulseDefaultSourceWatch::onServerEvent(pa_context* /*context*/, pa_subscription_event_type_t /*type*/,
                                            std::uint32_t /*index*/, void* data) {
    auto* self = static_cast<PulseDefaultSourceWatch*>(data);
    // Events during a lookup add up to one further refresh: three of them set the same flag, and
    // lookupDone() acts on it once.
    if (self->lookup_ != nullptr) {
        self->refreshAgain_ = true;  // the query in flight may have read the server before this change
        return;
    }
    self->refresh();
}

// Needs lookup_ to be null, as it is overwritten without being released. The flag is cleared
// because the query starting now covers the changes so far.
void PulseDefaultSourceWatch::refresh() {
    refreshAgain_ = false;
    lookup_ = pa_context_get_server_info(context_, &PulseDefaultSourceWatch::onServerInfo, this);
}

void PulseDefaultSourceWatch::lookupDone() {
    if (lookup_ != nullptr) {
        pa_operation_unref(std::exchange(lookup_, nullptr));
    }
    if (refreshAgain_) {
        refresh();
    }
}

void PulseDefaultSourceWatch::onServerInfo(pa_context* context, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseDefaultSourceWatch*>(data);
    const char* name = info != nullptr ? info->default_source_name : nullptr;
    if (name == nullptr || *name == '\0') {
        self->publish(std::nullopt);
        self->lookupDone();
        return;
    }
    // The second query replaces the first in lookup_, so an event arriving between the two answers
    // still finds a lookup in flight and is noted in refreshAgain_.
    pa_operation_unref(std::exchange(self->lookup_, nullptr));
    // Otherwise a source that has vanished by now would pass for the one found last time.
    self->candidate_.reset();
    self->lookup_ =
        pa_context_get_source_info_by_name(context, name, &PulseDefaultSourceWatch::onSourceInfo, self);
}

// Called with the source (eol 0), then once more at the end of the list (eol 1), or with an error (eol -1).
void PulseDefaultSourceWatch::onSourceInfo(pa_context* /*context*/, const pa_source_info* info, int eol,
                                           void* data) {
    auto* self = static_cast<PulseDefaultSourceWatch*>(data);
    if (eol == 0) {
        if (info != nullptr) {
            self->candidate_ = describeSource(*info);
        }
        return;
    }
    // A monitor records an output's sound, so it counts as no microphone, as does a failed query
    // or one that found no source.
    const bool microphone = eol > 0 && self->candidate_ && !self->candidate_->isMonitor;
    self->publish(microphone ? std::optional(std::move(self->candidate_->source)) : std::nullopt);
    self->lookupDone();
}

// Runs on the loop's thread while current() may be reading on another, hence the lock.
void PulseDefaultSourceWatch::publish(std::optional<MicrophoneSource> source) {
    std::lock_guard lock(mutex_);
    current_ = std::move(source);
}

}  // namespace pelm
