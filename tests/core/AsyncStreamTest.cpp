/*
 * Checks a stream whose values are yielded through a continuation, from any thread, and taken by a
 * coroutine that awaits next(). Values wait in a buffer until they are taken, and finish() ends
 * the stream only after the buffered ones have been delivered. A waiting consumer is resumed later
 * by its own thread's event loop, so the tests start the consumer, act as producer, and then run
 * the loop with runTask or runUntil. An empty result from next() means either that the stream has
 * ended or that the stop token has ended this one wait.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <gmock/gmock.h>

#include "core/AsyncStream.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::runTask;
using testing::runUntil;

using IntStream = AsyncStream<int>;

// Takes values until next() comes back empty, which happens at the end of the stream and also on a
// stop, so the caller cannot tell the two apart. The stream is held by reference and must outlive
// the task.
QCoro::Task<std::vector<int>> collect(IntStream& stream, std::stop_token stop = {}) {
    std::vector<int> values;
    while (auto value = co_await stream.next(stop)) {
        values.push_back(*value);
    }
    co_return values;
}

TEST(AsyncStream, DeliversBufferedValuesInOrderAndThenEnds) {
    auto [stream, continuation] = IntStream::make();
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(continuation.yield(i), YieldResult::enqueued);
    }
    continuation.finish();

    EXPECT_THAT(runTask(collect(stream)), ElementsAre(1, 2, 3));
}

TEST(AsyncStream, ResumesTheWaiterOnItsOwnThreadWhenAnotherThreadYields) {
    auto [stream, continuation] = IntStream::make();
    QThread* resumedOn = nullptr;
    auto consume = [&]() -> QCoro::Task<std::optional<int>> {
        auto value = co_await stream.next();
        resumedOn = QThread::currentThread();
        co_return value;
    };
    // A QCoro task runs at once up to its first suspension, so the consumer is already waiting
    // when the producer thread starts.
    auto task = consume();
    std::thread producer([continuation = continuation] { continuation.yield(42); });
    // The value has been yielded by now, yet the consumer can only go on when runTask runs this
    // thread's event loop.
    producer.join();

    EXPECT_EQ(runTask(std::move(task)), 42);
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

// A producer may call from the middle of its own work. If the consumer ran inside that call, it
// could meet half-changed state or call back into the producer.
TEST(AsyncStream, NeverResumesTheWaiterFromInsideYieldOrFinish) {
    for (const bool finishInsteadOfYield : {false, true}) {
        auto [stream, continuation] = IntStream::make();
        bool resumed = false;
        auto consume = [&]() -> QCoro::Task<> {
            co_await stream.next();
            resumed = true;
        };
        auto task = consume();
        if (finishInsteadOfYield) {
            continuation.finish();
        } else {
            continuation.yield(7);
        }
        EXPECT_FALSE(resumed) << "the producer's call ran the consumer's code";
        runUntil([&] { return resumed; });
    }
}

TEST(AsyncStream, FinishDeliversWhatWasBufferedThenWakesTheWaiterEmptyHanded) {
    auto [stream, continuation] = IntStream::make();
    continuation.yield(1);
    auto task = collect(stream);
    // The collector has taken 1 and waits again; finishing must end its wait.
    QTimer::singleShot(0, [continuation = continuation] {
        // The value and the end arrive together while the collector waits: 2 must still be
        // delivered before the empty result ends the loop.
        continuation.yield(2);
        continuation.finish();
    });
    EXPECT_THAT(runTask(std::move(task)), ElementsAre(1, 2));
}

TEST(AsyncStream, RefusesValuesOnceFinishedOrOnceTheConsumerIsGone) {
    auto [stream, continuation] = IntStream::make();
    continuation.finish();
    EXPECT_EQ(continuation.yield(1), YieldResult::terminated);
    EXPECT_TRUE(continuation.isTerminated());

    std::optional<IntStream::Continuation> orphan;
    {
        auto [dropped, producer] = IntStream::make();
        producer.yield(1);
        // The copy keeps the producer's side alive past the block, while the stream goes away at
        // its end with 1 still in the buffer.
        orphan = producer;
    }
    EXPECT_TRUE(orphan->isTerminated());
    EXPECT_EQ(orphan->yield(2), YieldResult::terminated);
}

// The first stream is finished twice and then destroyed, yet reports once. The second is destroyed
// unfinished and reports consumerGone. The third had ended before the handler was set, and the
// handler is still told.
TEST(AsyncStream, ReportsTerminationOnceWithItsReason) {
    std::vector<Termination> seen;
    {
        auto [stream, continuation] = IntStream::make();
        continuation.onTermination([&](Termination why) { seen.push_back(why); });
        continuation.finish();
        continuation.finish();
    }
    {
        auto [stream, continuation] = IntStream::make();
        continuation.onTermination([&](Termination why) { seen.push_back(why); });
    }
    {
        auto [stream, continuation] = IntStream::make();
        continuation.finish();
        continuation.onTermination([&](Termination why) { seen.push_back(why); });  // after the fact
    }
    EXPECT_THAT(seen, ElementsAre(Termination::finished, Termination::consumerGone, Termination::finished));
}

// One row of the table: the limit, how many values (1, 2, 3 and so on) are yielded with nobody
// waiting, what is left to deliver, and the answer to each yield.
struct NewestCase {
    std::size_t keep;
    int yields;
    std::vector<int> delivered;
    std::vector<YieldResult> results;
};

class KeepNewest : public ::testing::TestWithParam<NewestCase> {};

// With a limit of 2 and five yields, 1 and 2 are enqueued, then 3 pushes out 1, 4 pushes out 2 and
// 5 pushes out 3, which leaves 4 and 5. So dropped means that some value was lost, normally the
// oldest and not the new one; with a limit of 0 it is the new one.
TEST_P(KeepNewest, DropsTheOldestValuesBeyondTheLimit) {
    const auto& param = GetParam();
    auto [stream, continuation] = IntStream::make(Buffering::newest(param.keep));
    std::vector<YieldResult> results;
    for (int i = 1; i <= param.yields; ++i) {
        results.push_back(continuation.yield(i));
    }
    continuation.finish();
    EXPECT_THAT(results, ElementsAreArray(param.results));
    EXPECT_THAT(runTask(collect(stream)), ElementsAreArray(param.delivered));
}

constexpr auto enq = YieldResult::enqueued;
constexpr auto drop = YieldResult::dropped;
INSTANTIATE_TEST_SUITE_P(AsyncStream, KeepNewest,
                         ::testing::Values(NewestCase{2, 5, {4, 5}, {enq, enq, drop, drop, drop}},
                                           NewestCase{1, 1, {1}, {enq}}, NewestCase{3, 2, {1, 2}, {enq, enq}},
                                           NewestCase{0, 2, {}, {drop, drop}}),
                         [](const auto& info) {
                             // Gives names such as Keep2Of5. GoogleTest needs them to be unique,
                             // so two rows may not share both numbers.
                             return "Keep" + std::to_string(info.param.keep) + "Of" +
                                    std::to_string(info.param.yields);
                         });

TEST(AsyncStream, KeepingNothingStillHandsValuesToAWaitingConsumer) {
    auto [stream, continuation] = IntStream::make(Buffering::newest(0));
    // The stream is a parameter and not a capture, because the lambda object is gone after this
    // statement while its coroutine is still suspended.
    auto task = [](IntStream& stream) -> QCoro::Task<std::optional<int>> {
        co_return co_await stream.next();
    }(stream);
    EXPECT_EQ(continuation.yield(9), YieldResult::enqueued);
    EXPECT_EQ(runTask(std::move(task)), 9);
}

TEST(AsyncStream, StopEndsOnlyTheCurrentWaitAndLosesNoValue) {
    auto [stream, continuation] = IntStream::make();
    std::stop_source stop;
    auto task = collect(stream, stop.get_token());
    std::thread canceller([&stop] { stop.request_stop(); });
    canceller.join();
    // The collector returns although the stream was not finished: the stop alone ended its wait.
    EXPECT_THAT(runTask(std::move(task)), ElementsAre());

    // A value yielded after the cancelled wait is kept for the next one.
    continuation.yield(5);
    continuation.finish();
    EXPECT_THAT(runTask(collect(stream)), ElementsAre(5));
}

TEST(AsyncStream, AnAlreadyStoppedTokenStillTakesABufferedValueButDoesNotWait) {
    auto [stream, continuation] = IntStream::make();
    std::stop_source stop;
    stop.request_stop();
    continuation.yield(1);
    // The stream is never finished here. The first next() takes 1 from the buffer, and the second
    // returns empty because of the stop; if it waited, the test would hang.
    EXPECT_THAT(runTask(collect(stream, stop.get_token())), ElementsAre(1));
}

// Each value is producer * 5000 + index, so it tells where it came from: 12345 is item 2345 of
// producer 2.
TEST(AsyncStream, ManyProducerThreadsLoseAndDuplicateNothing) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 5000;
    auto [stream, continuation] = IntStream::make();
    auto task = collect(stream);

    std::atomic<int> running = kProducers;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p, continuation = continuation] {
            for (int i = 0; i < kPerProducer; ++i) {
                EXPECT_EQ(continuation.yield(p * kPerProducer + i), YieldResult::enqueued);
            }
            // Only the last producer to end finishes the stream. Any earlier finish would turn the
            // others' yields into terminated.
            if (--running == 0) {
                continuation.finish();
            }
        });
    }
    const auto values = runTask(std::move(task), std::chrono::seconds(60));
    for (auto& producer : producers) {
        producer.join();
    }

    ASSERT_EQ(values.size(), std::size_t{kProducers * kPerProducer});
    // Starts below 0, the first value of producer 0. Strictly rising values rule out duplicates,
    // and together with the count of 20000 they show that none is missing.
    std::vector<int> lastSeen(kProducers, -1);
    for (int value : values) {
        const int producer = value / kPerProducer;
        EXPECT_LT(lastSeen[producer], value) << "values of one producer arrived out of order";
        lastSeen[producer] = value;
    }
}

}  // namespace
}  // namespace pelm
