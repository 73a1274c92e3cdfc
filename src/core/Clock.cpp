/*
 * Implements both clocks' alarms. The real clock gives each alarm its own Qt timer on the calling
 * thread, and the event loop delivers the ring. The manual clock keeps deadlines in a
 * mutex-guarded list, which advanceTo() empties up to its target, ringing on the thread that
 * advances. Either way the caller holds the returned alarm, and destroying it before the ring
 * withdraws the call.
 */
#include "core/Clock.h"

#include <algorithm>

#include <QTimer>

#include "core/ThreadHandle.h"

namespace pelm {
namespace {

// A precise single-shot timer that re-arms itself until the deadline has really passed (Qt counts whole
// milliseconds).
class TimerAlarm final : public Clock::Alarm {
public:
    TimerAlarm(Clock::TimePoint deadline, std::function<void()> ring)
        : deadline_(deadline), ring_(std::move(ring)), timer_(std::make_unique<QTimer>()) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { onTimeout(); });
        arm();
    }

    ~TimerAlarm() override {
        if (ringing_) {
            // Destroyed from inside its own ring: the timer is still emitting, so let the loop delete it.
            timer_->disconnect();
            timer_.release()->deleteLater();
        }
    }

private:
    // Rounds the remaining time up, so 1.2 ms left waits 2 ms and the timer does not aim short of
    // the deadline. A past deadline gives 0, which still rings through the event loop, not from
    // inside the constructor.
    void arm() {
        const auto remaining = deadline_ - std::chrono::steady_clock::now();
        const auto wait =
            std::max(std::chrono::ceil<std::chrono::milliseconds>(remaining), std::chrono::milliseconds(0));
        timer_->start(wait);
    }

    void onTimeout() {
        if (std::chrono::steady_clock::now() < deadline_) {
            arm();
            return;
        }
        ringing_ = true;
        // The function moves to a local because destroying the alarm during the call would
        // otherwise destroy the closure while it runs.
        auto ring = std::move(ring_);
        ring();  // may destroy this alarm: touch no member afterwards
    }

    Clock::TimePoint deadline_;
    std::function<void()> ring_;
    std::unique_ptr<QTimer> timer_;
    bool ringing_ = false;
};

}  // namespace

SteadyClock& SteadyClock::instance() {
    static SteadyClock clock;
    return clock;
}

std::unique_ptr<Clock::Alarm> SteadyClock::setAlarm(TimePoint deadline, std::function<void()> ring) {
    return std::make_unique<TimerAlarm>(deadline, std::move(ring));
}

class ManualClock::ManualAlarm final : public Clock::Alarm {
public:
    ManualAlarm(ManualClock& clock, std::uint64_t id) : clock_(clock), id_(id) {}
    ~ManualAlarm() override { clock_.cancel(id_); }

private:
    ManualClock& clock_;
    std::uint64_t id_;
};

ManualClock::ManualClock(TimePoint start) : now_(start) {}

ManualClock::~ManualClock() = default;

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::unique_ptr<Clock::Alarm> ManualClock::setAlarm(TimePoint deadline, std::function<void()> ring) {
    std::lock_guard lock(mutex_);
    const auto id = nextId_++;
    entries_.push_back({deadline, id, std::move(ring)});
    return std::make_unique<ManualAlarm>(*this, id);
}

void ManualClock::cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
}

void ManualClock::advance(Duration step) {
    advanceTo(now() + step);
}

// With now() at 0 and alarms at 5 and 8, advanceTo(6) rings the first at 5, then leaves now() at 6
// and the second pending.
void ManualClock::advanceTo(TimePoint target) {
    // Work already queued runs before time moves, so the alarms it sets count from the old now().
    runPostedWork();
    for (;;) {
        std::function<void()> ring;
        {
            std::lock_guard lock(mutex_);
            // Earliest deadline first; among equal deadlines, the alarm set first.
            auto due = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                return a.deadline != b.deadline ? a.deadline < b.deadline : a.id < b.id;
            });
            if (due == entries_.end() || due->deadline > target) {
                now_ = std::max(now_, target);
                break;
            }
            // An alarm set with a past deadline must not turn time back: at 10, a deadline of 7
            // rings with now() still 10.
            now_ = std::max(now_, due->deadline);
            ring = std::move(due->ring);
            // The entry goes before the ring, and the lock is released, so the function can call
            // now(), setAlarm() or destroy its own alarm without deadlock.
            entries_.erase(due);
        }
        ring();
        runPostedWork();
    }
    runPostedWork();
}

std::size_t ManualClock::pendingAlarms() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void ManualClock::runPostedWork() {
    ThreadHandle::runPending();
}

}  // namespace pelm
