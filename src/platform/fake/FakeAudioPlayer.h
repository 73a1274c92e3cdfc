#pragma once
// An in-memory audio player for unit tests: nothing sounds and nothing ends by itself. The test sees
// every playback started, whether it is still alive, and ends one with finish(), which calls its
// callback on the test's thread (also after the playback was destroyed: a late end-of-playback report).

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/AudioPlayer.h"

namespace pelm {

class FakeAudioPlayer final : public AudioPlayer {
public:
    struct Started {
        std::filesystem::path file;
        std::function<void()> finished;
        std::shared_ptr<bool> alive;
    };

    // play() refuses (returns nullptr) files named here.
    std::vector<std::filesystem::path> refused;

    std::unique_ptr<AudioPlayback> play(const std::filesystem::path& file,
                                        std::function<void()> finished) override {
        for (const auto& bad : refused) {
            if (bad == file) {
                return nullptr;
            }
        }
        auto alive = std::make_shared<bool>(true);
        started_.push_back(Started{file, std::move(finished), alive});
        return std::make_unique<Playback>(std::move(alive));
    }

    const std::vector<Started>& started() const { return started_; }
    bool isPlaying(std::size_t index) const { return *started_.at(index).alive; }
    std::size_t playingCount() const {
        std::size_t count = 0;
        for (const auto& each : started_) {
            count += *each.alive ? 1 : 0;
        }
        return count;
    }
    // Reports the end of playback `index`.
    void finish(std::size_t index) { started_.at(index).finished(); }

private:
    class Playback final : public AudioPlayback {
    public:
        explicit Playback(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
        ~Playback() override { *alive_ = false; }

    private:
        std::shared_ptr<bool> alive_;
    };

    std::vector<Started> started_;
};

}  // namespace pelm
