#pragma once
// Where the capture's trace lines go. The capture writes from the audio thread, which must never wait
// for a file: the real writer stamps each line with the time of the call and appends it to the trace
// file on a thread of its own.

#include <filesystem>
#include <memory>
#include <string>

#include "core/TraceFile.h"
#include "core/WorkerThread.h"

namespace pelm {

class TraceWriter {
public:
    virtual ~TraceWriter() = default;
    // Takes one trace line (without time stamp or line feed). Safe from any thread; never blocks on I/O.
    virtual void write(std::string message) = 0;
};

// Appends to a TraceFile on its own thread, in the order the lines were written. Lines written before
// the writer is destroyed still reach the file.
class BackgroundTraceWriter final : public TraceWriter {
public:
    explicit BackgroundTraceWriter(TraceFile file);
    void write(std::string message) override;

private:
    TraceFile file_;
    WorkerThread worker_;  // last: joined before the file goes away
};

// The audio trace, "pelm-audio.log" in `folder`.
std::shared_ptr<TraceWriter> makeAudioTraceWriter(
    std::filesystem::path folder = TraceFile::defaultDirectory());

}  // namespace pelm
