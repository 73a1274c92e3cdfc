#pragma once
// What a dictation engine reports, one value per event, on its `incoming` stream. Plain values with no
// equality: made by naming the case, taken apart with std::visit or std::get_if.

#include <cstdint>
#include <variant>

#include <QString>

namespace pelm {
namespace transcript {

// A provisional transcript of the speech so far; each one replaces the previous one.
struct Interim {
    QString text;
    std::int32_t stability = 0;  // how settled the producer judges the text; passed through unchanged
};

// A final transcript.
struct Final {
    QString text;
};

// A status notice of the engine or its server: `type` upper case with underscores ("ENDPOINT_END",
// "RECONNECTING", "LLM_PROCESSING", "TRANSCRIBING"), `details` free text, maybe empty.
struct Event {
    QString type;
    QString details;
};

// Output of the language-model stage: this piece, whether it is the last, and the whole output so far
// (complete in the last piece).
struct LlmChunk {
    QString text;
    bool isFinal = false;
    QString fullText;
};

// A failure the engine reports to the user: a short code ("STT", "TRANSLATE", "OFFLINE", the gateway's
// codes) and a readable message.
struct ServerError {
    QString code;
    QString message;
};

// The engine's session with its server has started.
struct SessionStarted {};

}  // namespace transcript

// The cases in their declared order.
using TranscriptEvent =
    std::variant<transcript::Interim, transcript::Final, transcript::Event, transcript::LlmChunk,
                 transcript::ServerError, transcript::SessionStarted>;

// The event's generic text form for logs and traces: the case name, then its labelled values in
// parentheses, e.g. `interim(text: "Hello", stability: 2)` or `sessionStarted`.
QString describe(const TranscriptEvent& event);

}  // namespace pelm
