#pragma once
// A trace writer that keeps the lines in memory, for tests that check what the capture traces.

#include <mutex>
#include <string>
#include <vector>

#include "audio/TraceWriter.h"

namespace pelm::testing {

class MemoryTraceWriter final : public TraceWriter {
public:
    void write(std::string message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(message));
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Whether a line starts with `prefix`.
    bool has(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace pelm::testing
