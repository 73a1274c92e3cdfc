// The own-key session with a scripted speech-to-text client and a recording language model on the manual
// clock: interim texts, buffering, the closing groups, prompts, and the finalize wait.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "byok/BYOKDictationSession.h"
#include "byok/BYOKLLMError.h"
#include "byok/BYOKPrompts.h"
#include "support/EventLoop.h"

// GoogleTest finds PrintTo through the argument's namespace, so it must sit where QString is
// declared, including in a Qt built with its own namespace. Failed comparisons then print readable
// text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace pelm {
namespace {

using namespace std::chrono_literals;
using Options = BYOKDictationSession::Options;

// Stands in for the speech provider: the test pushes events into the stream the session reads, and
// the calls the session makes are recorded in the public fields.
class ScriptedSTTClient final : public STTStreamClient {
public:
    // make() returns the stream and its continuation as one pair, so the private constructor takes
    // the pair and splits it over the two members.
    ScriptedSTTClient() : ScriptedSTTClient(AsyncStream<STTStreamEvent>::make()) {}

    AsyncStream<STTStreamEvent>& events() override { return events_; }
    void start() override {
        // Throws before started is set, as a connection that never came up would.
        if (failStart) {
            throw BYOKLLMError::transport(QStringLiteral("bad Deepgram URL"));
        }
        started = true;
    }
    void sendAudio(const QByteArray& pcm) override { sent.push_back(pcm); }
    void finishAudio() override { ++finishes; }
    // Ending the stream is what lets the session's reading loop finish. Both the session and the
    // fixture's finish() call this.
    void close() override {
        closed = true;
        continuation_.finish();
    }
    void push(STTStreamEvent event) { continuation_.yield(std::move(event)); }

    bool failStart = false;
    bool started = false;
    bool closed = false;
    int finishes = 0;
    std::vector<QByteArray> sent;

private:
    explicit ScriptedSTTClient(
        std::pair<AsyncStream<STTStreamEvent>, AsyncStream<STTStreamEvent>::Continuation> s)
        : events_(std::move(s.first)), continuation_(std::move(s.second)) {}
    AsyncStream<STTStreamEvent> events_;
    AsyncStream<STTStreamEvent>::Continuation continuation_;
};

class RecordingLLMClient final : public BYOKLLMClient {
public:
    QCoro::Task<QString> complete(QString system, QString user) override {
        // Recorded before the reply is looked at, so a failing request is counted too. An empty
        // reply makes the call fail with status 500, and the exception reaches the caller when it
        // awaits the task.
        calls.emplace_back(system, user);
        if (!reply) {
            throw BYOKLLMError::badStatus(500, QStringLiteral("dictated words"));
        }
        co_return *reply;
    }
    std::optional<QString> reply = QStringLiteral("Cleaned.");
    std::vector<std::pair<QString, QString>> calls;
};

// A language model that answers when the test says so; the answers outlive the client.
class PendingLLMClient final : public BYOKLLMClient {
public:
    explicit PendingLLMClient(std::shared_ptr<AsyncStream<QString>> replies) : replies_(std::move(replies)) {}
    QCoro::Task<QString> complete(QString, QString) override {
        // The local copy lives in the coroutine's own frame and keeps the stream alive while it
        // waits. Going through the member after the wait would touch a client that may already be
        // destroyed.
        const std::shared_ptr<AsyncStream<QString>> replies = replies_;
        const std::optional<QString> reply = co_await replies->next();
        co_return reply.value_or(QStringLiteral("none"));
    }

private:
    std::shared_ptr<AsyncStream<QString>> replies_;
};

// The done flag is set only when run() returns without throwing; an exception would leave it false
// and the test's wait would time out. Both references must outlive the coroutine.
QCoro::Task<> runToEnd(BYOKDictationSession& session, bool& done) {
    co_await session.run();
    done = true;
}

// Returns when the stream is finished, so it is called after the run has ended; on an open stream
// it would keep waiting.
QCoro::Task<std::vector<QString>> collect(AsyncStream<TranscriptEvent>& stream) {
    std::vector<QString> seen;
    while (auto event = co_await stream.next()) {
        seen.push_back(describe(*event));
    }
    co_return seen;
}

// 800 bytes for each frame, so ten frames make exactly one 8000 byte chunk.
AudioFrame frame(std::uint64_t seq) {
    return AudioFrame(QByteArray(800, 'a'), seq, 0, 25);
}

class BYOKDictationSessionTest : public ::testing::Test {
protected:
    // Builds a session with the recording model. The session owns both clients; stt and llm are
    // plain pointers into it and dangle once it is reset or replaced.
    void make(Options options = defaults()) {
        auto llmClient = std::make_unique<RecordingLLMClient>();
        llm = llmClient.get();
        make(std::move(options), std::move(llmClient));
    }
    // Leaves llm untouched, so a test that brings its own model must not use that pointer.
    void make(Options options, std::unique_ptr<BYOKLLMClient> llmClient) {
        auto sttClient = std::make_unique<ScriptedSTTClient>();
        stt = sttClient.get();
        session = std::make_unique<BYOKDictationSession>(std::move(options), clock, std::move(sttClient),
                                                         std::move(llmClient));
    }
    static Options defaults() {
        Options options;
        options.sttProvider = BYOKSTTProvider::deepgram;
        options.llmEnabled = true;
        options.llmProvider = BYOKLLMProvider::anthropic;
        options.dictionary = {QStringLiteral("Pelm")};
        return options;
    }
    // The coroutine runs at once up to its first wait, so what the session does on connecting has
    // happened when this returns.
    void start() { running.emplace(runToEnd(*session, done)); }
    // Moves the clock in small steps, letting woken coroutines run.
    void tick(std::chrono::milliseconds total) {
        for (auto passed = 0ms; passed < total; passed += 10ms) {
            clock.advance(10ms);
            QCoreApplication::processEvents();
        }
    }
    // Ends the provider's stream and returns every event of the dictation.
    std::vector<QString> finish() {
        // The order is fixed: closing the provider lets the run go on to its closing events, done
        // tells that they are all written, and then collecting can reach the end of the stream.
        // The session must still exist, as stt points into it.
        stt->close();
        testing::runUntil([&] { return done; });
        return testing::runTask(collect(session->incoming()));
    }

    // A finalize wait still sleeping on the clock winds down before the clock goes.
    void TearDown() override {
        session.reset();
        testing::runFor(5ms);
    }

    // Stands above the session that is given it, so it is destroyed later.
    ManualClock clock;
    ScriptedSTTClient* stt = nullptr;
    RecordingLLMClient* llm = nullptr;
    std::unique_ptr<BYOKDictationSession> session;
    std::optional<QCoro::Task<>> running;
    bool done = false;
};

TEST_F(BYOKDictationSessionTest, InterimTextsFollowPartialsAndCommits) {
    make();
    start();
    stt->push(STTStreamEvent::partial(QStringLiteral("hello")));
    stt->push(STTStreamEvent::committed(QStringLiteral("Hello.")));
    stt->push(STTStreamEvent::partial(QStringLiteral(" how are")));
    stt->push(STTStreamEvent::committed(QStringLiteral("   ")));
    stt->push(STTStreamEvent::partial(QStringLiteral(" \t")));
    // A commit replaces the partial text before it: "hello" gives way to "Hello.". A partial is
    // shown after the committed text, hence "Hello. how are". The blank commit adds no text but
    // still drops that partial, and the blank partial shows the committed text alone, with
    // stability 0. Only "Hello." reaches the language model.
    const std::vector<QString> expected{
        "sessionStarted",
        R"(interim(text: "hello", stability: 0))",
        R"(interim(text: "Hello.", stability: 1))",
        R"(interim(text: "Hello. how are", stability: 0))",
        R"(interim(text: "Hello.", stability: 1))",
        R"(interim(text: "Hello.", stability: 0))",
        R"(event(type: "LLM_PROCESSING", details: "Anthropic"))",
        R"(llmChunk(text: "Cleaned.", isFinal: true, fullText: "Cleaned."))",
    };
    EXPECT_EQ(finish(), expected);
    ASSERT_EQ(llm->calls.size(), 1u);
    EXPECT_EQ(llm->calls[0].first,
              BYOKPrompts::dictationSystemPrompt(BYOKDictationMode::myStyle, {QStringLiteral("Pelm")}));
    EXPECT_EQ(llm->calls[0].second, QStringLiteral("Process this text:\nHello."));
}

TEST_F(BYOKDictationSessionTest, AudioIsBufferedUntilTheConnectionAndSentIn8000ByteChunks) {
    make();
    // Three frames arrive before the connection, and nothing is sent yet.
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
        session->append(frame(seq));
    }
    EXPECT_TRUE(stt->sent.empty());
    start();
    // Connecting sends everything buffered as one chunk, 3 x 800 = 2400 bytes, without waiting for
    // 8000.
    ASSERT_EQ(stt->sent.size(), 1u);
    EXPECT_EQ(stt->sent[0].size(), 2400);
    // Nine frames make 7200 bytes, still below the chunk size, so the number of chunks must stay
    // at one after each of them.
    for (std::uint64_t seq = 4; seq <= 12; ++seq) {
        session->append(frame(seq));
        EXPECT_EQ(stt->sent.size(), 1u) << seq;
    }
    session->append(frame(13));  // the tenth frame since the first chunk
    ASSERT_EQ(stt->sent.size(), 2u);
    EXPECT_EQ(stt->sent[1].size(), 8000);
    session->append(frame(14));
    // The end of capture sends the remaining 800 bytes although the chunk is not full, and then
    // tells the provider once that the audio is over.
    session->endCapture();
    ASSERT_EQ(stt->sent.size(), 3u);
    EXPECT_EQ(stt->sent[2].size(), 800);
    EXPECT_EQ(stt->finishes, 1);
}

// One dictation of the table: arrange changes the options and clients before the session is built,
// and the events are pushed once it runs.
struct ClosingCase {
    const char* name;
    std::function<void(Options&, ScriptedSTTClient&, RecordingLLMClient&)> arrange;
    std::vector<STTStreamEvent> events;
    std::vector<QString> closing;  // the events after sessionStarted and the interim texts
};

TEST_F(BYOKDictationSessionTest, EachDictationEndsWithOneClosingGroup) {
    const auto none = [](Options&, ScriptedSTTClient&, RecordingLLMClient&) {
    };
    // Points the table pins down: a provider failure ends the dictation with the error even if
    // words were already committed; a partial left over after a commit is dropped, so "and more"
    // is missing from the result; with no commit at all, the trimmed partial becomes the text, "
    // maybe\n" giving "maybe".
    const std::vector<ClosingCase> cases{
        {"provider failure",
         none,
         {STTStreamEvent::committed(QStringLiteral("Hi")),
          STTStreamEvent::failed(
              QStringLiteral("Deepgram rejected the API key or project permissions (HTTP 401)"))},
         {R"(serverError(code: "STT", message: "Deepgram key rejected — check Settings"))"}},
        {"other provider failure",
         none,
         {STTStreamEvent::failed(QStringLiteral("Quota exceeded"))},
         {R"(serverError(code: "STT", message: "Deepgram: Quota exceeded"))"}},
        {"nothing transcribed", none, {}, {R"(llmChunk(text: "", isFinal: true, fullText: ""))"}},
        {"clean-up off",
         [](Options& o, ScriptedSTTClient&, RecordingLLMClient&) { o.llmEnabled = false; },
         {STTStreamEvent::committed(QStringLiteral("Hi there")),
          STTStreamEvent::partial(QStringLiteral("and more"))},
         {R"(llmChunk(text: "Hi there", isFinal: true, fullText: "Hi there"))"}},
        {"partial only",
         [](Options& o, ScriptedSTTClient&, RecordingLLMClient&) { o.llmEnabled = false; },
         {STTStreamEvent::partial(QStringLiteral("  maybe\n"))},
         {R"(llmChunk(text: "maybe", isFinal: true, fullText: "maybe"))"}},
        {"failed translation",
         [](Options& o, ScriptedSTTClient&, RecordingLLMClient& l) {
             // A target language turns the clean-up into a translation. With the reply removed the
             // model throws, and the dictation ends in an error, where the failed clean-up in the
             // next case falls back to the committed words.
             o.targetLanguage = QStringLiteral("German");
             l.reply.reset();
         },
         {STTStreamEvent::committed(QStringLiteral("Hello"))},
         {R"(event(type: "LLM_PROCESSING", details: "Anthropic"))",
          R"(serverError(code: "TRANSLATE", message: "Translation failed — try again"))"}},
        {"failed clean-up",
         [](Options&, ScriptedSTTClient&, RecordingLLMClient& l) { l.reply.reset(); },
         {STTStreamEvent::committed(QStringLiteral("Hello"))},
         {R"(event(type: "LLM_PROCESSING", details: "Anthropic"))",
          R"(llmChunk(text: "Hello", isFinal: true, fullText: "Hello"))"}},
        {"wand with clean-up off",
         [](Options& o, ScriptedSTTClient&, RecordingLLMClient&) {
             // With the model switched off the spoken command itself comes back. The recording
             // model would have answered "Cleaned.", so the raw text shows that its answer played
             // no part.
             o.isWand = true;
             o.llmEnabled = false;
         },
         {STTStreamEvent::committed(QStringLiteral("write a note"))},
         {R"(llmChunk(text: "write a note", isFinal: true, fullText: "write a note"))"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " events: " + std::to_string(c.events.size()));
        Options options = defaults();
        // The clients are made here and not through make(), because arrange needs them before the
        // session takes them over.
        auto sttClient = std::make_unique<ScriptedSTTClient>();
        auto llmClient = std::make_unique<RecordingLLMClient>();
        c.arrange(options, *sttClient, *llmClient);
        stt = sttClient.get();
        llm = llmClient.get();
        // Left true by the case before, it would let finish() go on to collect before this run has
        // ended.
        done = false;
        session = std::make_unique<BYOKDictationSession>(options, clock, std::move(sttClient),
                                                         std::move(llmClient));
        start();
        for (const auto& event : c.events) {
            stt->push(event);
        }
        std::vector<QString> events = finish();
        // The closing group is cut from the end of the list, so a shorter list has to stop the
        // test before the iterator would leave it.
        ASSERT_GE(events.size(), c.closing.size()) << ::testing::PrintToString(events);
        SCOPED_TRACE(::testing::PrintToString(events));
        EXPECT_EQ(events.front(), "sessionStarted");
        EXPECT_EQ(std::vector<QString>(events.end() - std::ssize(c.closing), events.end()), c.closing);
        // Drops the finished run before the next case replaces the session it was started on.
        running.reset();
    }
}

TEST_F(BYOKDictationSessionTest, AStartFailureReportsOnlyTheConnectionError) {
    auto sttClient = std::make_unique<ScriptedSTTClient>();
    // Set before the session is built, since start() below runs straight into the failing
    // connection.
    sttClient->failStart = true;
    stt = sttClient.get();
    session = std::make_unique<BYOKDictationSession>(defaults(), clock, std::move(sttClient),
                                                     std::make_unique<RecordingLLMClient>());
    start();
    testing::runUntil([&] { return done; });
    // The whole list is compared: no sessionStarted comes before the error, and the text of the
    // thrown exception is not passed on. That done became true shows that run() handled the
    // exception itself.
    EXPECT_EQ(testing::runTask(collect(session->incoming())),
              std::vector<QString>{R"(serverError(code: "STT", message: "Couldn't connect to Deepgram"))"});
}

TEST_F(BYOKDictationSessionTest, TheWandUsesItsPrompts) {
    Options options = defaults();
    options.isWand = true;
    // Two blanks still count as a text to edit. They select the editing prompt and appear
    // untrimmed between "Text to edit:" and "Instruction:".
    options.wandContext = QStringLiteral("  ");
    make(options);
    start();
    stt->push(STTStreamEvent::committed(QStringLiteral("make it formal")));
    finish();
    ASSERT_EQ(llm->calls.size(), 1u);
    EXPECT_EQ(llm->calls[0].first, BYOKPrompts::wandSystemPrompt(true));
    EXPECT_EQ(llm->calls[0].second, QStringLiteral("Text to edit:\n  \n\nInstruction: make it formal"));

    // An empty context turns the same wand into a plain command with the other system prompt.
    // make() brings a new recording model, so calls[0] is again this dictation's request.
    options.wandContext.clear();
    make(options);
    done = false;
    start();
    stt->push(STTStreamEvent::committed(QStringLiteral("write a thank you note")));
    finish();
    EXPECT_EQ(llm->calls[0].first, BYOKPrompts::wandSystemPrompt(false));
    EXPECT_EQ(llm->calls[0].second, QStringLiteral("Command: write a thank you note"));
}

TEST_F(BYOKDictationSessionTest, TheFinalizeWaitEndsAfterQuietOrAtTheDeadline) {
    make();
    start();
    session->endCapture();
    // After 850 ms without news the provider is still open, and after 1100 ms it is closed, so the
    // quiet limit lies between the two. Here the session closes the client, not the test.
    tick(850ms);
    EXPECT_FALSE(stt->closed);
    tick(250ms);
    EXPECT_TRUE(stt->closed);
    testing::runUntil([&] { return done; });

    make();
    done = false;
    start();
    session->endCapture();
    for (int i = 0; i < 9; ++i) {  // news every half second keeps it waiting, up to 5 s in all
        tick(500ms);
        stt->push(STTStreamEvent::partial(QStringLiteral("still talking")));
        // Lets the session take the news in before the clock moves on; otherwise the quiet time
        // would keep counting from the news before it.
        QCoreApplication::processEvents();
        EXPECT_FALSE(stt->closed) << i;
    }
    // The loop used 9 x 500 = 4500 ms, so this ends at 5100 ms, past the 5 s deadline. The last
    // news is just 600 ms old, less than the 850 ms tolerated above, so it is the deadline that
    // closes the client and not the quiet.
    tick(600ms);
    EXPECT_TRUE(stt->closed);
    testing::runUntil([&] { return done; });
}

// A session destroyed while its run waits for the provider has ended that run before anything else runs:
// nothing of the run resumes on the freed session.
TEST_F(BYOKDictationSessionTest, ASessionDestroyedWhileItsRunWaitsForTheProviderEndsTheRunFirst) {
    make();
    start();
    stt->push(STTStreamEvent::partial(QStringLiteral("Hello")));
    // Brings the run to its wait for the next provider event; the assertion then makes sure it is
    // still in the middle of that wait.
    QCoreApplication::processEvents();
    ASSERT_FALSE(done);
    session.reset();
    // No turn of the event loop lies between the reset and this check, so the run has to end
    // within the session's destruction.
    EXPECT_TRUE(done);
}

// A session destroyed while the language model answers: the late answer reaches no part of it (under
// AddressSanitizer a touch of the freed session fails the test), and the run still ends.
TEST_F(BYOKDictationSessionTest, ALanguageModelAnswerAfterTheSessionIsGoneIsDropped) {
    // The test keeps the sending end and hands the receiving end to the model, so it can still
    // answer when the session and its client are gone.
    auto [replies, reply] = AsyncStream<QString>::make();
    make(defaults(),
         std::make_unique<PendingLLMClient>(std::make_shared<AsyncStream<QString>>(std::move(replies))));
    start();
    stt->push(STTStreamEvent::committed(QStringLiteral("Hello.")));
    // The end of the provider's stream moves the run on to the language model, where it waits for
    // the answer.
    stt->close();
    testing::runFor(5ms);
    ASSERT_FALSE(done);  // the model has not answered
    // Destroys the model client as well; the waiting request holds its own share of the stream, so
    // the answer below still has somewhere to go.
    session.reset();
    reply.yield(QStringLiteral("Cleaned."));
    testing::runUntil([&] { return done; });
}

}  // namespace
}  // namespace pelm
