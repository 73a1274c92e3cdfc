// How each gateway response reads as transcript events, and the texts of the gateway's enumerations.

#include <QStringList>
#include <gmock/gmock.h>

#include "network/FakeGateway.h"
#include "network/SpeechResponseEvents.h"

namespace pelm {
namespace {

using ::testing::ElementsAreArray;

// Turns a response into the text forms of its events, in order, so that the cases can state what
// they expect as plain strings. A response without events gives an empty list.
QStringList described(const gateway::SpeechResponse& response) {
    QStringList texts;
    for (const auto& event : transcriptEventsFor(response)) {
        texts << describe(event);
    }
    return texts;
}

struct ResponseCase {
    const char* name;
    gateway::SpeechResponse response;
    // Empty when the response must produce no event at all.
    QStringList expected;
};

TEST(SpeechResponseEvents, EachResponseBecomesItsEvents) {
    gateway::SpeechResponse toolRequest;
    toolRequest.mutable_tool_request()->set_request_id("r1");
    // Stability, confidence and raw text are all set here, and none of them may show in the final
    // event.
    gateway::SpeechResponse detailedTranscript = testing::transcriptReply("done", true, 4);
    detailedTranscript.mutable_transcript()->set_confidence(0.5f);
    detailedTranscript.mutable_transcript()->set_raw_text("raw");

    // The session's start is the one case with two events: its own and the general one. The texts
    // with "UNRECOGNIZED(12)" need the longer raw string delimiter, because a bracket followed by
    // a quote would end the plain one.
    const ResponseCase cases[] = {
        {"no member", gateway::SpeechResponse(), {}},
        {"an interim transcript",
         testing::transcriptReply("hel", false, 0),
         {R"(interim(text: "hel", stability: 0))"}},
        {"an interim with an empty text",
         testing::transcriptReply("", false, -2),
         {R"(interim(text: "", stability: -2))"}},
        {"a final transcript, whatever its stability and other fields",
         detailedTranscript,
         {R"(final(text: "done"))"}},
        {"the session's start",
         testing::eventReply(gateway::SESSION_STARTED, "id 7"),
         {"sessionStarted", R"(event(type: "SESSION_STARTED", details: "id 7"))"}},
        {"the end of speech",
         testing::eventReply(gateway::ENDPOINT_END),
         {R"(event(type: "ENDPOINT_END", details: ""))"}},
        {"an event type this schema lacks",
         testing::eventReply(12, "x"),
         {R"~(event(type: "UNRECOGNIZED(12)", details: "x"))~"}},
        {"a negative event type",
         testing::eventReply(-1),
         {R"~(event(type: "UNRECOGNIZED(-1)", details: ""))~"}},
        {"an error",
         testing::errorReply(gateway::AUTH_FAILED, "Token expired."),
         {R"(serverError(code: "authFailed", message: "Token expired."))"}},
        {"a language-model chunk",
         testing::llmChunkReply("lo", false, "Hello"),
         {R"(llmChunk(text: "lo", isFinal: false, fullText: "Hello"))"}},
        {"a tool request", toolRequest, {}},
    };
    for (const auto& responseCase : cases) {
        SCOPED_TRACE(responseCase.name);
        // Compares number and order as well as the texts.
        EXPECT_THAT(described(responseCase.response), ElementsAreArray(responseCase.expected));
    }
}

TEST(SpeechResponseEvents, EventTypesReadAsTheirWireNames) {
    // The position in the array is the numeric value of the type, so the names must stay in the
    // schema's order, from 0 to 9.
    const char* const names[] = {"EVENT_TYPE_UNSPECIFIED", "SESSION_STARTED", "RECONNECTING", "ROTATING",
                                 "ENDPOINT_START",         "ENDPOINT_END",    "WARNING",      "SESSION_ENDED",
                                 "LLM_PROCESSING",         "LLM_COMPLETE"};
    for (int type = 0; type < 10; ++type) {
        EXPECT_EQ(eventTypeText(type), QLatin1String(names[type]));
    }
    // The first value past the known ones keeps its number in the text.
    EXPECT_EQ(eventTypeText(10), "UNRECOGNIZED(10)");
}

TEST(SpeechResponseEvents, ErrorCodesReadAsTheirNamesInCode) {
    // Indexed by the numeric code like the event types, but the names are in camel case:
    // `AUTH_FAILED` reads as "authFailed".
    const char* const names[] = {"unspecified",    "authFailed",     "rateLimited",  "upstreamUnavailable",
                                 "badAudioFormat", "sessionTimeout", "internalError"};
    for (int code = 0; code < 7; ++code) {
        EXPECT_EQ(errorCodeText(code), QLatin1String(names[code]));
    }
    EXPECT_EQ(errorCodeText(7), "UNRECOGNIZED(7)");
    // A negative code goes the same way as one that is too large and keeps its sign.
    EXPECT_EQ(errorCodeText(-5), "UNRECOGNIZED(-5)");
}

}  // namespace
}  // namespace pelm
