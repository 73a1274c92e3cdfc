// The gateway messages on the wire: the exact bytes the gateway expects, and how what it sends is read.

#include <cmath>
#include <functional>
#include <string>

#include <gmock/gmock.h>

#include "gateway.grpc.pb.h"
#include "gateway.pb.h"

namespace pelm {
namespace {

// Writes each byte as two upper-case digits with a space between bytes, so 0x1A 0x00 gives "1A 00"
// and no bytes give an empty string.
std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // The byte must be unsigned: where char is signed, 0x80 and above would be negative and the
    // shift below would index before the digits.
    for (unsigned char byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// Takes ints so that values such as 0xFF need no cast in the braces, and appends one char at a
// time so that zero bytes stay in the string instead of ending it.
std::string bytesOf(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// `expected` is in the form hex() writes; encoding is a function so that each case builds its own
// message.
struct EncodingCase {
    const char* name;
    std::function<std::string()> encode;
    std::string expected;
};

TEST(GatewayWire, RequestsEncodeToTheExpectedBytes) {
    const EncodingCase cases[] = {
        {"an empty stop request",
         [] {
             gateway::AudioRequest request;
             // Calling the mutable accessor is enough to choose the member, even with nothing set
             // in it. The tag is 3 << 3 | 2 = 1A (field 3, length-delimited), followed by the
             // length 0.
             request.mutable_stop();
             return request.SerializeAsString();
         },
         "1A 00"},
        {"an all-default start request",
         [] {
             gateway::AudioRequest request;
             request.mutable_start();
             return request.SerializeAsString();
         },
         "0A 00"},
        {"the audio format of a dictation",
         [] {
             gateway::AudioFormat format;
             format.set_encoding(gateway::LINEAR16);
             // 16000 takes two varint bytes, the low seven bits first: 16000 = 125 * 128 + 0, so
             // 80 (0 with the continuation bit) and then 7D (125).
             format.set_sample_rate_hz(16000);
             format.set_channels(1);
             return format.SerializeAsString();
         },
         "08 01 10 80 7D 18 01"},
        {"the audio format inside a start request",
         [] {
             gateway::StartRequest start;
             // The format's seven bytes from the case before are wrapped in field 3: tag 1A,
             // length 07.
             auto* format = start.mutable_audio_format();
             format->set_encoding(gateway::LINEAR16);
             format->set_sample_rate_hz(16000);
             format->set_channels(1);
             return start.SerializeAsString();
         },
         "1A 07 08 01 10 80 7D 18 01"},
        {"a set but empty audio format is still written",
         [] {
             gateway::StartRequest start;
             start.mutable_audio_format();
             return start.SerializeAsString();
         },
         "1A 00"},
        {"local tools on takes a two-byte tag",
         [] {
             gateway::StartRequest start;
             // Field 16 is the first whose tag outgrows one byte: 16 << 3 | 0 = 128, written as
             // the varint 80 01, and then the value 01.
             start.set_supports_local_tools(true);
             return start.SerializeAsString();
         },
         "80 01 01"},
        {"local tools off writes nothing",
         [] {
             gateway::StartRequest start;
             start.set_supports_local_tools(false);
             return start.SerializeAsString();
         },
         ""},
        {"vocabulary with an empty word",
         [] {
             gateway::StartRequest start;
             start.add_dictionary_words("a");
             // An empty element of a repeated field keeps its place as 72 00, unlike a plain
             // string field, which is left out when empty.
             start.add_dictionary_words("");
             start.add_dictionary_words("b");
             return start.SerializeAsString();
         },
         "72 01 61 72 00 72 01 62"},
        {"negative zero latitude is written, positive zero is not",
         [] {
             gateway::StartRequest negative;
             // Only the sign bit is set, and little-endian order puts it in the last of the eight
             // bytes. The tag 61 is field 12 with a 64-bit value; the positive zero adds nothing
             // after it.
             negative.set_user_latitude(-0.0);
             gateway::StartRequest positive;
             positive.set_user_longitude(0.0);
             return negative.SerializeAsString() + positive.SerializeAsString();
         },
         "61 00 00 00 00 00 00 00 80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encode()), c.expected) << c.name;
    }
}

TEST(GatewayWire, AnAudioFrameCarriesItsBytesAndSequenceButNoZeroTime) {
    gateway::AudioFrame frame;
    frame.set_audio(std::string(800, '\x11'));
    frame.set_seq(1);
    frame.set_audio_time_ms(0);
    const std::string bytes = frame.SerializeAsString();
    // Three bytes of tag and length, the 800 bytes of audio, and two for the sequence number; a
    // written zero time would make it longer. The substr calls below rely on this size.
    ASSERT_EQ(bytes.size(), 3u + 800u + 2u);
    // The length 800 is 6 * 128 + 32, so its varint is A0 (32 with the continuation bit) and 06.
    EXPECT_EQ(hex(bytes.substr(0, 3)), "0A A0 06");
    EXPECT_EQ(bytes.substr(3, 800), std::string(800, '\x11'));
    EXPECT_EQ(hex(bytes.substr(803)), "10 01");
}

TEST(GatewayWire, ResponsesEncodeTheirEdgeValuesExactly) {
    gateway::Transcript negativeZero;
    negativeZero.set_confidence(-0.0f);
    EXPECT_EQ(hex(negativeZero.SerializeAsString()), "1D 00 00 00 80");
    gateway::Transcript positiveZero;
    positiveZero.set_confidence(0.0f);
    EXPECT_EQ(positiveZero.SerializeAsString(), "");
    // The two zeros compare equal as numbers, so only the encoded bytes can tell them apart.
    EXPECT_TRUE(negativeZero.confidence() == positiveZero.confidence());

    gateway::Transcript unstable;
    unstable.set_stability(-1);
    // A negative int32 is sign-extended to 64 bits before it is written: nine bytes of seven set
    // bits each and a last 01 for the 64th bit, after the tag 28 (field 5).
    EXPECT_EQ(hex(unstable.SerializeAsString()), "28 FF FF FF FF FF FF FF FF FF 01");
}

TEST(GatewayWire, AResponseWithNoMemberIsEmptyBothWays) {
    gateway::SpeechResponse response;
    ASSERT_TRUE(response.ParseFromString(""));
    EXPECT_EQ(response.response_case(), gateway::SpeechResponse::RESPONSE_NOT_SET);
    EXPECT_EQ(response.SerializeAsString(), "");

    // An empty transcript is not the same as no member: the tag with length 0 selects it, and it
    // is written back.
    ASSERT_TRUE(response.ParseFromString(bytesOf({0x0A, 0x00})));
    EXPECT_EQ(response.response_case(), gateway::SpeechResponse::kTranscript);
    EXPECT_EQ(hex(response.SerializeAsString()), "0A 00");
}

// Joining two encoded messages and parsing the result merges them, which is how these cases put a
// oneof's members on the wire twice.
TEST(GatewayWire, TheLastMemberWinsAndTwoOfTheSameMemberMerge) {
    gateway::SpeechResponse transcript;
    transcript.mutable_transcript()->set_text("a");
    transcript.mutable_transcript()->set_is_final(true);
    gateway::SpeechResponse event;
    event.mutable_event()->set_type(gateway::ENDPOINT_END);
    gateway::SpeechResponse stability;
    stability.mutable_transcript()->set_stability(5);

    gateway::SpeechResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(transcript.SerializeAsString() + event.SerializeAsString()));
    EXPECT_EQ(decoded.response_case(), gateway::SpeechResponse::kEvent);

    // ParseFromString clears the message first, so the event decoded above has no part in this
    // result.
    ASSERT_TRUE(decoded.ParseFromString(transcript.SerializeAsString() + stability.SerializeAsString()));
    ASSERT_EQ(decoded.response_case(), gateway::SpeechResponse::kTranscript);
    EXPECT_EQ(decoded.transcript().text(), "a");
    EXPECT_TRUE(decoded.transcript().is_final());
    EXPECT_EQ(decoded.transcript().stability(), 5);

    gateway::AudioRequest request;
    // An empty start followed by an empty stop: the later one replaces the earlier, though neither
    // holds any content.
    ASSERT_TRUE(request.ParseFromString(bytesOf({0x0A, 0x00, 0x1A, 0x00})));
    EXPECT_EQ(request.request_case(), gateway::AudioRequest::kStop);
}

TEST(GatewayWire, EnumerationsKeepNumbersTheyDoNotKnow) {
    gateway::SpeechResponse response;
    // Field 2 (the event) with two bytes inside: field 1, the type, holding 2A = 42.
    ASSERT_TRUE(response.ParseFromString(bytesOf({0x12, 0x02, 0x08, 0x2A})));
    EXPECT_EQ(static_cast<int>(response.event().type()), 42);
    EXPECT_FALSE(gateway::EventType_IsValid(response.event().type()));
    EXPECT_EQ(hex(response.SerializeAsString()), "12 02 08 2A");

    gateway::Event negative;
    negative.set_type(static_cast<gateway::EventType>(-1));
    gateway::Event reread;
    ASSERT_TRUE(reread.ParseFromString(negative.SerializeAsString()));
    EXPECT_EQ(static_cast<int>(reread.type()), -1);
    EXPECT_EQ(negative.SerializeAsString().size(), 11u) << "tag plus a ten-byte varint";
}

TEST(GatewayWire, UnknownFieldsAndFieldsOfTheWrongWireTypeAreKeptAndWrittenBack) {
    // Field 15 (not declared) on a transcript, after a text.
    const std::string withUnknown = bytesOf({0x12, 0x01, 'x', 0x78, 0x07});
    gateway::Transcript transcript;
    ASSERT_TRUE(transcript.ParseFromString(withUnknown));
    EXPECT_EQ(transcript.text(), "x");
    // Equal to the input because unknown fields are written after the known ones, and field 15
    // already stood last here.
    EXPECT_EQ(transcript.SerializeAsString(), withUnknown);
    gateway::Transcript plain;
    plain.set_text("x");
    EXPECT_NE(transcript.SerializeAsString(), plain.SerializeAsString());

    // `text` (field 2) arriving as a varint is not taken in and is no error.
    gateway::Transcript wrongType;
    // The tag 10 is 2 << 3 | 0: the number of `text`, but with the wire type of a varint instead
    // of a length-delimited value.
    ASSERT_TRUE(wrongType.ParseFromString(bytesOf({0x10, 0x05})));
    EXPECT_EQ(wrongType.text(), "");
    EXPECT_EQ(hex(wrongType.SerializeAsString()), "10 05");

    gateway::StartRequest start;
    // The same for field 1, `session_id`, a string that arrives here as the varint 7.
    ASSERT_TRUE(start.ParseFromString(bytesOf({0x08, 0x07})));
    EXPECT_EQ(start.session_id(), "");
    EXPECT_EQ(hex(start.SerializeAsString()), "08 07");
}

TEST(GatewayWire, MalformedResponsesFailAsAWhole) {
    const std::string cases[] = {
        bytesOf({0x12, 0x03, 0x12, 0x01, 0xFF}),  // event details that are not UTF-8
        bytesOf({0x0A, 0x05, 0x08}),              // a length past the end
        bytesOf({0x0A}),                          // ends inside a tag's value
        bytesOf({0x00, 0x00}),                    // field number 0
    };
    for (const auto& bytes : cases) {
        gateway::SpeechResponse response;
        // Only the result is checked; what a failed parse leaves in the message is not relied on.
        EXPECT_FALSE(response.ParseFromString(bytes)) << hex(bytes);
    }
}

TEST(GatewayWire, CopiesOfAStartRequestAreIndependentValues) {
    gateway::StartRequest original;
    original.set_session_id("A");
    gateway::StartRequest copy = original;
    copy.set_session_id("B");
    copy.add_dictionary_words("w");
    EXPECT_EQ(original.session_id(), "A");
    // The word went into the copy's own list, so repeated fields are copied too and not shared.
    EXPECT_EQ(original.dictionary_words_size(), 0);
    EXPECT_EQ(gateway::StartRequest().session_id(), "");
}

TEST(GatewayService, OffersOneBidirectionalStreamingMethod) {
    // The lookup goes through a message's file descriptor and takes the short name, without the
    // package; it gives null when the file has no such service, hence the ASSERT before its use.
    const auto* service = gateway::AudioRequest::descriptor()->file()->FindServiceByName("SpeechGateway");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->full_name(), "gateway.SpeechGateway");
    EXPECT_STREQ(gateway::SpeechGateway::service_full_name(), "gateway.SpeechGateway");
    // Must hold before method(0) is asked for, so it ends the test rather than letting it go on.
    ASSERT_EQ(service->method_count(), 1);
    const auto* method = service->method(0);
    EXPECT_EQ(method->name(), "StreamingSpeech");
    // Streaming on both sides is what makes the method bidirectional; either flag alone would
    // describe a one-way stream.
    EXPECT_TRUE(method->client_streaming());
    EXPECT_TRUE(method->server_streaming());
    EXPECT_EQ(method->input_type()->full_name(), "gateway.AudioRequest");
    EXPECT_EQ(method->output_type()->full_name(), "gateway.SpeechResponse");
}

}  // namespace
}  // namespace pelm
