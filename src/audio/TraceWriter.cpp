/*
 * Passes trace lines to a worker thread, which does the file access.
 */
#include "audio/TraceWriter.h"

#include <chrono>
#include <utility>

namespace pelm {

BackgroundTraceWriter::BackgroundTraceWriter(TraceFile file)
    : file_(std::move(file)), worker_("pelm-trace") {}

void BackgroundTraceWriter::write(std::string message) {
    // The time is captured when the line is posted, so a backlog on the worker does not shift the
    // stamps.
    worker_.post([this, time = std::chrono::system_clock::now(), message = std::move(message)] {
        file_.append(time, message);
    });
}

std::shared_ptr<TraceWriter> makeAudioTraceWriter(std::filesystem::path folder) {
    return std::make_shared<BackgroundTraceWriter>(TraceFile(std::move(folder), "pelm-audio.log"));
}

}  // namespace pelm
