#pragma once
// Clock: the injectable source of steady time and timers.
//
// Everything in Pelm that waits, times out, paces or measures a hold asks a Clock, so that tests drive
// time with a ManualClock instead of waiting for real. SteadyClock is the real one.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pelm {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    // A pending call of an alarm's function; destroying it cancels the call.
    class Alarm {
    public:
        virtual ~Alarm() = default;
    };

    virtual ~Clock() = default;

    // The current time. Safe from any thread.
    virtual TimePoint now() const = 0;

    // Calls `ring` once, on the calling thread, as soon as now() has reached `deadline` (a deadline in the
    // past rings soon), unless the returned alarm is destroyed first. Never calls `ring` from inside this
    // call. The calling thread must run a Qt event loop; the clock must outlive its alarms.
    [[nodiscard]] virtual std::unique_ptr<Alarm> setAlarm(TimePoint deadline, std::function<void()> ring) = 0;
};

// The system's monotonic clock, with alarms on precise Qt timers.
class SteadyClock final : public Clock {
public:
    // One stateless instance serves every caller.
    static SteadyClock& instance();

    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    [[nodiscard]] std::unique_ptr<Alarm> setAlarm(TimePoint deadline, std::function<void()> ring) override;
};

// A clock for tests: time stands still until the test advances it. Use from one thread.
class ManualClock final : public Clock {
public:
    // Starts far from the epoch, so that code subtracting durations from now() stays positive.
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(24)));
    ~ManualClock() override;

    TimePoint now() const override;
    [[nodiscard]] std::unique_ptr<Alarm> setAlarm(TimePoint deadline, std::function<void()> ring) override;

    // Moves time forward to now() + `step`. Rings the alarms that fall due in deadline order, with now()
    // standing at each alarm's deadline while it rings, and runs the work posted to this thread (such as
    // resumed coroutines) after each, so that alarms set meanwhile ring too when they fall due.
    void advance(Duration step);
    void advanceTo(TimePoint target);

    std::size_t pendingAlarms() const;

private:
    class ManualAlarm;
    struct Entry {
        TimePoint deadline;
        std::uint64_t id;
        std::function<void()> ring;
    };

    void cancel(std::uint64_t id);
    void runPostedWork();

    mutable std::mutex mutex_;
    TimePoint now_;
    std::uint64_t nextId_ = 1;
    std::vector<Entry> entries_;
};

}  // namespace pelm
