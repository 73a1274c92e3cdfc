#pragma once
// SynthesizedTyping: tells the keyboard tap when key events that the desktop marks as synthesized are our
// own injector's, so that the tap does not take them for the user's (our own release of a held modifier
// would otherwise end push-to-talk). Synthesized events at any other time (other tools, tests) are the
// user's as far as the tap knows.
//
// The injector holds a Typing scope for as long as it synthesizes keys, and before the scope ends makes
// sure the display server has processed its requests (a round trip on its own connection). The tap
// ignores synthesized events while a scope is open, and after the last one has ended until it has made a
// round trip of its own, so that none of the injector's events still on their way slips through.
//
// The application shares one object between its injector and its keyboard tap. Thread-safe.

#include <cstdint>
#include <functional>
#include <mutex>

namespace pelm {

class SynthesizedTyping {
public:
    class Typing {
    public:
        Typing(Typing&& other) noexcept;
        Typing& operator=(Typing&&) = delete;
        Typing(const Typing&) = delete;
        ~Typing();

    private:
        friend class SynthesizedTyping;
        explicit Typing(SynthesizedTyping* owner) : owner_(owner) {}
        SynthesizedTyping* owner_;
    };

    struct State {
        std::uint32_t openScopes = 0;   // typings in progress
        std::uint64_t endedScopes = 0;  // typings that have ended so far
        friend bool operator==(const State&, const State&) = default;
    };

    // Our injector starts typing; it stops when the returned scope is destroyed. Must outlive the scope.
    [[nodiscard]] Typing begin();

    State state() const;

    // The tap's wake-up, called on the ending thread each time a typing ends; an empty function removes
    // it. One listener at a time.
    void setListener(std::function<void()> listener);

private:
    void end();

    mutable std::mutex mutex_;
    State state_;
    std::function<void()> listener_;
};

}  // namespace pelm
