/*
 * Checks that a copied AudioFrame shares its sample bytes and keeps its fields, and that
 * describe() renders each listed TranscriptEvent as a case name with labelled values.
 */
#include <gmock/gmock.h>

#include "audio/AudioFrame.h"
#include "audio/TranscriptEvent.h"

namespace pelm {
namespace {

TEST(AudioFrame, CopiesShareTheirBytesAndKeepTheirFields) {
    const AudioFrame tenth(QByteArray(800, '\x01'), 10, 225, 25);
    const AudioFrame copy = tenth;
    EXPECT_EQ(copy.seq(), 10u);
    EXPECT_EQ(copy.audioTimeMs(), 225);
    EXPECT_EQ(copy.durationMs(), 25);
    // Equal pointers prove sharing, which equal bytes would not; constData() never detaches a
    // QByteArray, so the check itself makes no copy.
    EXPECT_EQ(copy.pcm().constData(), tenth.pcm().constData()) << "a copy must not copy the samples";
}

TEST(TranscriptEvent, DescribesItselfByCaseAndLabelledValues) {
    // The expected texts are raw literals, so the backslashes in the Grüße case belong to the
    // output: describe() escapes quotes inside a value.
    const std::pair<TranscriptEvent, const char*> cases[] = {
        {transcript::Interim{"", 0}, R"(interim(text: "", stability: 0))"},
        {transcript::Interim{"send the report", -3}, R"(interim(text: "send the report", stability: -3))"},
        {transcript::Final{QString::fromUtf8("Grüße \"alle\"")}, R"(final(text: "Grüße \"alle\""))"},
        {transcript::Event{"ENDPOINT_END", ""}, R"(event(type: "ENDPOINT_END", details: ""))"},
        {transcript::LlmChunk{"Hi", false, "Hi"}, R"(llmChunk(text: "Hi", isFinal: false, fullText: "Hi"))"},
        {transcript::ServerError{"OFFLINE", "On-device transcription failed"},
         R"(serverError(code: "OFFLINE", message: "On-device transcription failed"))"},
        {transcript::SessionStarted{}, "sessionStarted"},
    };
    for (const auto& [event, text] : cases) {
        EXPECT_EQ(describe(event), QString::fromUtf8(text));
    }
}

}  // namespace
}  // namespace pelm
