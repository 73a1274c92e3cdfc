/*
 * Translates one decoded gateway message into the application's own event values by switching on
 * which member of the response is set. Strings are converted from UTF-8, and the numbers of event
 * types and error codes are turned into names on the way, so the resulting events carry text
 * instead of schema numbers. No state is kept between calls.
 */
#include "network/SpeechResponseEvents.h"

#include <array>

namespace pelm {
namespace {

QString unrecognized(int number) {
    return QStringLiteral("UNRECOGNIZED(%1)").arg(number);
}

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

QString eventTypeText(int type) {
    // Checked first because EventType_Name yields an empty string for a number without a name,
    // which would lose the number.
    if (!gateway::EventType_IsValid(type)) {
        return unrecognized(type);
    }
    return text(gateway::EventType_Name(static_cast<gateway::EventType>(type)));
}

QString errorCodeText(int code) {
    // Indexed by the code's number, so the order must follow the schema's numbering: code 1 gives
    // "authFailed".
    static constexpr std::array<const char*, 7> names = {
        "unspecified",    "authFailed",     "rateLimited",  "upstreamUnavailable",
        "badAudioFormat", "sessionTimeout", "internalError"};
    // The range test protects the array: should the schema gain a code 7 with no name added here,
    // it reads "UNRECOGNIZED(7)" instead of indexing past the end.
    if (!gateway::ErrorCode_IsValid(code) || code < 0 || code >= static_cast<int>(names.size())) {
        return unrecognized(code);
    }
    return QString::fromLatin1(names[static_cast<std::size_t>(code)]);
}

std::vector<TranscriptEvent> transcriptEventsFor(const gateway::SpeechResponse& response) {
    switch (response.response_case()) {
        case gateway::SpeechResponse::kTranscript: {
            const gateway::Transcript& transcript = response.transcript();
            if (transcript.is_final()) {
                return {transcript::Final{text(transcript.text())}};
            }
            return {transcript::Interim{text(transcript.text()), transcript.stability()}};
        }
        case gateway::SpeechResponse::kEvent: {
            const gateway::Event& event = response.event();
            transcript::Event notice{eventTypeText(event.type()), text(event.details())};
            if (event.type() == gateway::SESSION_STARTED) {
                return {transcript::SessionStarted{}, std::move(notice)};
            }
            return {std::move(notice)};
        }
        case gateway::SpeechResponse::kError:
            return {transcript::ServerError{errorCodeText(response.error().code()),
                                            text(response.error().message())}};
        case gateway::SpeechResponse::kLlmChunk: {
            const gateway::LLMChunk& chunk = response.llm_chunk();
            return {transcript::LlmChunk{text(chunk.text()), chunk.is_final(), text(chunk.full_text())}};
        }
        // Listed by name without a default, so a compiler that warns about unhandled enumerators
        // can point out a newly added member.
        case gateway::SpeechResponse::kToolRequest:
        case gateway::SpeechResponse::RESPONSE_NOT_SET:
            return {};
    }
    return {};
}

}  // namespace pelm
