#pragma once
// SynthesizedTyping: tells the keyboard tap which synthesized key events are our own injector's, so that
// the tap does not take them for the user's (the Ctrl of our paste or the Shift of our typing would
// otherwise count as a hotkey's), while every other synthesized key is the user's: on-screen keyboards and remote desktops
// type through the same XTEST device as we do, at any moment, also in the middle of our typing.
//
// The injector holds a Typing scope for as long as it synthesizes keys, and notes each key event in it
// (sends()) before it synthesizes it, in order. The tap takes a synthesized key event for ours only when
// it matches one of our key events it has not seen yet; the earlier ones of ours it skips are forgotten,
// as the server made no event of them. Keys of ours the server never turned into events are forgotten, at
// the latest, once the tap has confirmed their typing's end (forgetEnded()), so that a later key of the
// user's cannot match them.
// Keys are noted only while a tap listens, so that nothing piles up without one.
//
// The application shares one object between its injector and its keyboard tap. Thread-safe.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace pelm {

class SynthesizedTyping {
public:
    // A key event on the X server: its key code, pressed or released.
    struct Key {
        std::uint8_t keycode = 0;
        bool pressed = false;
        friend bool operator==(const Key&, const Key&) = default;
    };

    class Typing {
    public:
        Typing(Typing&& other) noexcept;
        Typing& operator=(Typing&&) = delete;
        Typing(const Typing&) = delete;
        ~Typing();

        // Notes that this typing is about to synthesize `key`; called before it does, so that the tap
        // can never see the event first.
        void sends(Key key);

    private:
        friend class SynthesizedTyping;
        Typing(SynthesizedTyping* owner, std::uint64_t number) : owner_(owner), number_(number) {}
        SynthesizedTyping* owner_;
        std::uint64_t number_;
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
    // it, and with it the keys of ours noted so far. One listener at a time.
    void setListener(std::function<void()> listener);

    // The tap's side. Whether a synthesized `key` is ours: the first of our unseen keys equal to it is
    // taken, with those noted before it.
    bool takeIfOurs(Key key);

    // Forgets our unseen keys of the first `endedTypings` typings to end: the tap has seen every event
    // the server made of them.
    void forgetEnded(std::uint64_t endedTypings);

private:
    struct NotedKey {
        Key key;
        std::uint64_t typing;                // the number of the typing that sends it
        std::optional<std::uint64_t> ended;  // that typing's place among those ended, once it has
    };

    void note(std::uint64_t typing, Key key);
    void end(std::uint64_t typing);

    mutable std::mutex mutex_;
    State state_;
    std::uint64_t typingsBegun_ = 0;
    std::deque<NotedKey> unseen_;  // in the order they were sent
    std::function<void()> listener_;
};

}  // namespace pelm
