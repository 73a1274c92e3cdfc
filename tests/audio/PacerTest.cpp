/*
 * Plays scripted scenarios against a Pacer on a manual clock and compares what was sent, when, and
 * how each drain ended. A case lists steps; PacerScenario turns them into calls on the pacer,
 * whose drains hand frames to a fake sender that logs each call and can be slow or fail. After the
 * last step the log, the drain states and the pacer's counters are checked against the case.
 * Because time moves in explicit advances, the expected send times are exact. Two smaller tests
 * cover the constructor's limits and the closed flag.
 */
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "audio/Pacer.h"
#include "core/Clock.h"
#include "core/Sleep.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

// One thing a scenario does, in order. Time moves only in `advance` steps.
struct Step {
    enum class Kind { enqueue, closeCapture, drain, advance, stop };
    Kind kind;
    int amount = 0;  // frames to enqueue, or milliseconds to advance
};

Step enqueue(int frames) {
    return {Step::Kind::enqueue, frames};
}
Step closeCapture() {
    return {Step::Kind::closeCapture};
}
Step drain() {
    return {Step::Kind::drain};
}
Step advance(int ms) {
    return {Step::Kind::advance, ms};
}
// Requests stop of the drain started last.
Step stop() {
    return {Step::Kind::stop};
}

// A drain still suspended when the scenario ends counts as running; one that ended with an
// exception, such as a refused second drain, counts as failed.
enum class DrainState { running, returned, failed };

// A call of the sender: which frame, and when (ms after the scenario began).
struct SendCall {
    std::uint64_t seq;
    int atMs;
    // Equality and printing let the matcher compare whole lists and show a call as #2@25ms.
    friend bool operator==(const SendCall&, const SendCall&) = default;
    friend std::ostream& operator<<(std::ostream& out, const SendCall& call) {
        return out << "#" << call.seq << "@" << call.atMs << "ms";
    }
};

struct Expected {
    std::vector<SendCall> sends = {};
    std::vector<DrainState> drains = {};  // every drain started, in order
    std::int64_t queueDepthMs = 0;
    std::uint64_t framesEmitted = 0;
    std::uint64_t framesDroppedOverflow = 0;
    std::int64_t peakQueueDepthMs = 0;
};

// The cases use designated initializers, which C++ requires in declaration order, so these fields
// cannot be reordered freely.
struct PacerCase {
    const char* name;
    std::int64_t maxQueueDepthMs;
    std::map<std::uint64_t, int> sendTakesMs = {};  // frames whose send takes this long
    std::set<std::uint64_t> sendFailsOnce = {};     // frames whose first send throws (after its time)
    std::vector<Step> steps;
    Expected expected;
};

// The sender's side of a scenario: records every call and misbehaves as the case says.
struct Sender {
    ManualClock& clock;
    Clock::TimePoint start;
    std::map<std::uint64_t, int> takesMs;
    std::set<std::uint64_t> failsOnce;
    std::vector<SendCall> calls;
};

// The frame is taken by value because it must survive the sleep; the sender is a reference and
// must outlive the task.
QCoro::Task<> send(Sender& sender, AudioFrame frame) {
    // Recorded before the delay and the failure, so a failed send is listed too: a frame 2 that
    // breaks at 25 ms appears again at 40 ms, when the next drain retries it.
    sender.calls.push_back(
        {frame.seq(), static_cast<int>((sender.clock.now() - sender.start) / std::chrono::milliseconds(1))});
    if (const auto takes = sender.takesMs.find(frame.seq()); takes != sender.takesMs.end()) {
        co_await sleepFor(sender.clock, std::chrono::milliseconds(takes->second));
    }
    // erase() returns 1 the first time and 0 afterwards, so the frame fails once and then goes
    // through.
    if (sender.failsOnce.erase(frame.seq()) > 0) {
        throw std::runtime_error("the stream broke");
    }
}

// Runs one drain to its end and turns the outcome into a state. The callable and the stop token
// live in the coroutine, while pacer, clock and state are references that must stay valid until it
// finishes. The state is written at the end, so a suspended drain still reads running.
QCoro::Task<> runDrain(Pacer& pacer, Clock& clock, Pacer::Send sendFrame, std::stop_token stop,
                       DrainState& state) {
    try {
        co_await pacer.drain(clock, std::move(sendFrame), std::move(stop));
        state = DrainState::returned;
    } catch (const std::exception&) {
        state = DrainState::failed;
    }
}

class PacerScenario {
public:
    explicit PacerScenario(const PacerCase& c)
        : pacer_(25, c.maxQueueDepthMs), sender_{clock_, clock_.now(), c.sendTakesMs, c.sendFailsOnce, {}} {}

    // Winds down the drains still running, so that nothing outlives the pacer.
    ~PacerScenario() {
        for (std::stop_source& stop : stops_) {
            stop.request_stop();
        }
        // Advancing by zero lets the stopped drains resume and finish while the pacer, the clock
        // and the sender still exist.
        clock_.advance(0ms);
    }

    void play(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            switch (step.kind) {
                case Step::Kind::enqueue:
                    // All frames of a step are queued before a waiting drain resumes, hence the
                    // expected peak of 50 ms when two frames arrive together.
                    for (int i = 0; i < step.amount; ++i) {
                        // Numbering runs on across steps and includes frames the pacer drops or
                        // ignores.
                        ++seq_;
                        pacer_.enqueue(
                            AudioFrame(QByteArray(800, '\0'), seq_, 25 * static_cast<int>(seq_ - 1), 25));
                    }
                    break;
                case Step::Kind::closeCapture:
                    pacer_.closeCapture();
                    break;
                case Step::Kind::drain:
                    stops_.emplace_back();
                    // Must come before runDrain, which gets a reference to this element and may
                    // write the result at once, as when the queue is empty and the capture closed.
                    states_.push_back(DrainState::running);
                    tasks_.push_back(runDrain(
                        pacer_, clock_, [this](AudioFrame frame) { return send(sender_, std::move(frame)); },
                        stops_.back().get_token(), states_.back()));
                    break;
                case Step::Kind::advance:
                    // One advance has to stop at each deadline on its way: ten frames sent during
                    // a single advance(1000) are expected at 0 to 225 ms, not all at 1000.
                    clock_.advance(std::chrono::milliseconds(step.amount));
                    break;
                case Step::Kind::stop:
                    // Needs an earlier drain step, since back() on an empty deque is undefined.
                    stops_.back().request_stop();
                    break;
            }
            clock_.advance(0ms);  // runs what the step woke up
        }
    }

    const Pacer& pacer() const { return pacer_; }
    const std::vector<SendCall>& sends() const { return sender_.calls; }
    std::vector<DrainState> drains() const { return {states_.begin(), states_.end()}; }

private:
    // Declared before sender_, whose initializer reads the time from it, and destroyed after the
    // drains that refer to it.
    ManualClock clock_;
    Pacer pacer_;
    Sender sender_;
    std::uint64_t seq_ = 0;
    // Stable addresses: the drains keep pointers into these.
    std::deque<std::stop_source> stops_;
    std::deque<DrainState> states_;
    std::vector<QCoro::Task<>> tasks_;
};

// The calls of an undisturbed schedule: everyFrameFrom(3, 122, 0) ends with frame 122 at 25 * 119
// = 2975 ms.
std::vector<SendCall> everyFrameFrom(int first, int last, int startMs) {
    std::vector<SendCall> calls;
    for (int seq = first; seq <= last; ++seq) {
        calls.push_back({static_cast<std::uint64_t>(seq), startMs + 25 * (seq - first)});
    }
    return calls;
}

using enum DrainState;

// The bound holds maxQueueDepthMs / 25 whole frames: 3000 and 3010 ms both keep 120, so the 121st
// drops the oldest. A frame in hand is not part of the depth, but putting it back can overflow the
// queue. With a bound of 50 ms, frames 2 and 3 fill the queue while frame 1 is being sent; its
// send fails, it returns as the oldest and is dropped. framesEmitted counts successful sends, so
// it stays 0 there.
TEST(Pacer, FollowsItsScheduleBoundAndCounters) {
    // Frames are due 25 ms apart, counted from the start of the drain. If frame 1 takes 40 ms,
    // frame 2 goes 15 ms late at 40, and frame 3 still at 50. If frame 1 takes 100 ms, frame 2 is
    // 75 ms late, so the schedule restarts at 100 and frame 3 goes at 125. A new drain starts its
    // own schedule: after a stop at 10 ms and a drain at 15, the kept frame 2 goes at 15 and frame
    // 3 at 40.
    const PacerCase cases[] = {
        {.name = "the 121st frame of a 3000 ms bound drops the first",
         .maxQueueDepthMs = 3000,
         .steps = {enqueue(121)},
         .expected = {.queueDepthMs = 3000, .framesDroppedOverflow = 1, .peakQueueDepthMs = 3000}},
        {.name = "a bound that is not a multiple of the frame truncates",
         .maxQueueDepthMs = 3010,
         .steps = {enqueue(121)},
         .expected = {.queueDepthMs = 3000, .framesDroppedOverflow = 1, .peakQueueDepthMs = 3000}},
        {.name = "the overflowing frames are the oldest: the newest 120 are sent",
         .maxQueueDepthMs = 3000,
         .steps = {enqueue(122), closeCapture(), drain(), advance(3000)},
         .expected = {.sends = everyFrameFrom(3, 122, 0),
                      .drains = {returned},
                      .framesEmitted = 120,
                      .framesDroppedOverflow = 2,
                      .peakQueueDepthMs = 3000}},
        {.name = "a frame after closeCapture is ignored",
         .maxQueueDepthMs = 3000,
         .steps = {closeCapture(), enqueue(1), drain()},
         .expected = {.drains = {returned}}},
        {.name = "ten queued frames go out at 0, 25, … 225 ms",
         .maxQueueDepthMs = 3000,
         .steps = {enqueue(10), closeCapture(), drain(), advance(1000)},
         .expected = {.sends = everyFrameFrom(1, 10, 0),
                      .drains = {returned},
                      .framesEmitted = 10,
                      .peakQueueDepthMs = 250}},
        {.name = "the depth falls as frames are taken (the third is in hand); the peak stays",
         .maxQueueDepthMs = 3000,
         .steps = {enqueue(4), drain(), advance(30)},
         .expected = {.sends = {{1, 0}, {2, 25}},
                      .drains = {running},
                      .queueDepthMs = 25,
                      .framesEmitted = 2,
                      .peakQueueDepthMs = 100}},
        {.name = "a send of 100 ms re-anchors: the next goes at once, the one after 25 ms later",
         .maxQueueDepthMs = 3000,
         .sendTakesMs = {{1, 100}},
         .steps = {enqueue(4), closeCapture(), drain(), advance(1000)},
         .expected = {.sends = {{1, 0}, {2, 100}, {3, 125}, {4, 150}},
                      .drains = {returned},
                      .framesEmitted = 4,
                      .peakQueueDepthMs = 100}},
        {.name = "behind by less than a frame: back to back until on time, no new schedule",
         .maxQueueDepthMs = 3000,
         .sendTakesMs = {{1, 40}},
         .steps = {enqueue(4), closeCapture(), drain(), advance(1000)},
         .expected = {.sends = {{1, 0}, {2, 40}, {3, 50}, {4, 75}},
                      .drains = {returned},
                      .framesEmitted = 4,
                      .peakQueueDepthMs = 100}},
        {.name = "frames arriving while the drain waits are sent on the running schedule",
         .maxQueueDepthMs = 3000,
         .steps = {drain(), advance(10), enqueue(2), advance(100), enqueue(1), closeCapture(), advance(100)},
         .expected = {.sends = {{1, 10}, {2, 25}, {3, 110}},
                      .drains = {returned},
                      .framesEmitted = 3,
                      .peakQueueDepthMs = 50}},
        {.name = "closeCapture wakes a drain waiting on an empty queue",
         .maxQueueDepthMs = 3000,
         .steps = {drain(), advance(10), closeCapture()},
         .expected = {.drains = {returned}}},
        {.name = "a failed send keeps its frame; the next drain sends it first, at once",
         .maxQueueDepthMs = 3000,
         .sendFailsOnce = {2},
         .steps = {enqueue(3), closeCapture(), drain(), advance(40), drain(), advance(100)},
         .expected = {.sends = {{1, 0}, {2, 25}, {2, 40}, {3, 65}},
                      .drains = {failed, returned},
                      .framesEmitted = 3,
                      .peakQueueDepthMs = 75}},
        {.name = "a frame put back into a queue that filled meanwhile is the one dropped",
         .maxQueueDepthMs = 50,
         .sendTakesMs = {{1, 10}},
         .sendFailsOnce = {1},
         .steps = {enqueue(1), drain(), enqueue(2), advance(10)},
         .expected = {.sends = {{1, 0}},
                      .drains = {failed},
                      .queueDepthMs = 50,
                      .framesDroppedOverflow = 1,
                      .peakQueueDepthMs = 50}},
        {.name = "stop during the sleep keeps the frame in hand for the next drain",
         .maxQueueDepthMs = 3000,
         .steps = {enqueue(3), drain(), advance(10), stop(), advance(5), drain(), advance(100)},
         .expected = {.sends = {{1, 0}, {2, 15}, {3, 40}},
                      .drains = {returned, running},
                      .framesEmitted = 3,
                      .peakQueueDepthMs = 75}},
        {.name = "stop wakes a drain waiting on an empty queue",
         .maxQueueDepthMs = 3000,
         .steps = {drain(), advance(10), stop()},
         .expected = {.drains = {returned}}},
        {.name = "a second drain while one runs is refused; the first carries on",
         .maxQueueDepthMs = 3000,
         .steps = {drain(), drain(), enqueue(1), closeCapture()},
         .expected =
             {.sends = {{1, 0}}, .drains = {returned, failed}, .framesEmitted = 1, .peakQueueDepthMs = 25}},
    };
    for (const PacerCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacerScenario scenario(c);
        scenario.play(c.steps);

        EXPECT_THAT(scenario.sends(), ElementsAreArray(c.expected.sends));
        EXPECT_THAT(scenario.drains(), ElementsAreArray(c.expected.drains));
        // Read while unfinished drains are still suspended; the destructor stops them later, and a
        // frame they hand back could change the depth.
        const Pacer::Stats stats = scenario.pacer().snapshot();
        EXPECT_EQ(stats.queueDepthMs, c.expected.queueDepthMs);
        EXPECT_EQ(stats.framesEmitted, c.expected.framesEmitted);
        EXPECT_EQ(stats.framesDroppedOverflow, c.expected.framesDroppedOverflow);
        EXPECT_EQ(stats.peakQueueDepthMs, c.expected.peakQueueDepthMs);
    }
}

// The bound must hold at least one frame of positive length: 24 ms is too short for a 25 ms frame,
// while a bound of exactly 25 ms is accepted.
TEST(Pacer, RefusesAFrameLengthOrBoundThatHoldsNoFrame) {
    const std::pair<std::int64_t, std::int64_t> invalid[] = {{0, 3000}, {-25, 3000}, {25, 24}, {25, -3000}};
    for (const auto& [frameMs, boundMs] : invalid) {
        EXPECT_THROW((Pacer(frameMs, boundMs)), std::invalid_argument)
            << frameMs << " ms frames, " << boundMs;
    }
    EXPECT_NO_THROW((Pacer(25, 25)));
}

TEST(Pacer, ReportsWhetherTheCaptureIsClosed) {
    Pacer pacer(25, 3000);
    EXPECT_FALSE(pacer.isCaptureClosed());
    // Closing twice must be harmless and leave the capture closed.
    pacer.closeCapture();
    pacer.closeCapture();
    EXPECT_TRUE(pacer.isCaptureClosed());
}

}  // namespace
}  // namespace pelm
