#pragma once
// How the gateway's responses read as transcript events, and the texts of its enumerations.

#include <vector>

#include <QString>

#include "audio/TranscriptEvent.h"
#include "gateway.pb.h"

namespace pelm {

// The events one response becomes, in order: a final or interim transcript; sessionStarted followed by
// the event for SESSION_STARTED; an event; a server error (the call goes on); a language-model chunk.
// A response with no member, and a tool request, become nothing.
std::vector<TranscriptEvent> transcriptEventsFor(const gateway::SpeechResponse& response);

// The wire name of an event type ("ENDPOINT_END"); "UNRECOGNIZED(n)" for a number the schema lacks.
QString eventTypeText(int type);

// The name in code of an error code ("authFailed"); "UNRECOGNIZED(n)" for a number the schema lacks.
QString errorCodeText(int code);

}  // namespace pelm
