/*
 * Turns capture events into single text lines and hands them to the shared writer. Buffer reports
 * are thinned out: each one is counted, but only the first and every 40th produce a line. The
 * count is atomic because buffers() may be read by a thread other than the audio thread, while the
 * window's peak is a plain float that belongs to the audio thread.
 */
#include "audio/CaptureTrace.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace pelm {
namespace {

// One periodic line per this many buffers (about a second of audio).
constexpr std::uint64_t kBuffersPerLine = 40;

template <typename Floating>
std::string plainDecimal(Floating value) {
    char text[64];
    const auto [end, error] =
        std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed);
    std::string number(std::begin(text), error == std::errc() ? end : std::begin(text));
    // The set is searched by single characters: the n catches both "nan" and "inf", and the dot
    // catches fractions. Only whole numbers get the suffix, so 48000 becomes "48000.0".
    if (number.find_first_of(".na") == std::string::npos) {  // not a fraction, "nan" or "inf"
        number += ".0";
    }
    return number;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string traceNumber(double value) {
    return plainDecimal(value);
}

std::string traceNumber(float value) {
    return plainDecimal(value);
}

// The line methods use the pointer directly, so it must not be null.
CaptureTrace::CaptureTrace(std::shared_ptr<TraceWriter> writer) : writer_(std::move(writer)) {}

void CaptureTrace::bufferReceived(std::uint64_t frames, double sampleRate, float rawPeak) {
    // The peak is taken in before the count is checked, so the 40th buffer belongs to the line it
    // triggers. The first buffer's own line does not reset the window, hence the first periodic
    // line covers buffers 1 to 40.
    windowPeak_ = std::max(windowPeak_, rawPeak);
    // fetch_add returns the old value, so adding 1 gives this buffer's own number. Relaxed order
    // is enough because no other data is published through the counter.
    const std::uint64_t count = buffers_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count == 1) {
        writer_->write("first-buffer frames=" + std::to_string(frames) + " sr=" + traceNumber(sampleRate) +
                       " rawPeak=" + traceNumber(rawPeak));
    } else if (count % kBuffersPerLine == 0) {
        writer_->write("buffers=" + std::to_string(count) + " rawPeak(window)=" + traceNumber(windowPeak_));
        windowPeak_ = 0.0f;
    }
}

void CaptureTrace::sourceSelected(const MicrophoneSource& source) {
    writer_->write("installTap sr=" + traceNumber(static_cast<double>(source.sampleRate)) +
                   " ch=" + std::to_string(source.channels) + " fmt=" + std::to_string(source.sampleFormat));
}

void CaptureTrace::engineStarted(bool isRunning) {
    writer_->write(std::string("engine started (isRunning=") + boolText(isRunning) + ")");
}

void CaptureTrace::engineStartFailed(const std::string& description) {
    writer_->write("engine start FAILED: " + description);
}

void CaptureTrace::engineStopped() {
    // The count is never reset, so after a restart it still includes the buffers from before.
    writer_->write("engine stopped (tapBuffers=" + std::to_string(buffers()) + ")");
}

void CaptureTrace::configurationChange(bool wantsRunning, bool isRunning) {
    writer_->write(std::string("config-change wantsRunning=") + boolText(wantsRunning) +
                   " isRunning=" + boolText(isRunning) + " tapBuffers=" + std::to_string(buffers()));
}

void CaptureTrace::restartedAfterConfigurationChange(bool isRunning) {
    writer_->write(std::string("engine restarted after config-change (isRunning=") + boolText(isRunning) +
                   ")");
}

void CaptureTrace::rebuildFailed(const std::string& description) {
    writer_->write("config-change rebuild FAILED: " + description);
}

}  // namespace pelm
