#pragma once
// The contract of the three transcription engines (cloud, own-key, on-device). An engine is confined to
// the main thread and serves exactly one dictation. The controller creates it, starts a task that
// consumes `incoming()`, starts a task that awaits `run()`, delivers the audio (how is each engine's own
// business), waits until `run()` has returned and then ends its consumption: `incoming()` may never
// finish. The controller drops what `run()` throws; failures the user should see travel as
// transcript::ServerError events.

#include <QCoroTask>

#include "audio/TranscriptEvent.h"
#include "core/AsyncStream.h"

namespace pelm {

class DictationEngine {
public:
    virtual ~DictationEngine() = default;

    // The engine's events, fixed at creation: the same stream on every call, with one consumer.
    virtual AsyncStream<TranscriptEvent>& incoming() = 0;

    // Does the engine's whole work for one dictation and returns when that work is over.
    virtual QCoro::Task<> run() = 0;
};

}  // namespace pelm
