#pragma once
// Reads a selection (CLIPBOARD, PRIMARY) from its owner without blocking the main thread: asks for one
// target, waits for the owner's answer on the event loop, and takes large answers piece by piece (the INCR
// protocol included), letting the event loop run between pieces. Main thread; one read at a time.

#include <chrono>
#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QCoroTask>
#include <xcb/xcb.h>

#include "core/AsyncStream.h"
#include "core/Clock.h"
#include "platform/linux/X11SelectionConnection.h"

namespace pelm {

// One target's data as the owner sent it.
struct SelectionData {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t unitBits = 8;  // the property's format: 8, 16 or 32 bits per unit
    QByteArray bytes;
};

class X11SelectionReader {
public:
    enum class Outcome { data, refused, noAnswer };
    struct Result {
        Outcome outcome = Outcome::noAnswer;
        SelectionData data;
    };

    // How long the owner may stay silent: before it answers, and between two pieces of a large answer. An
    // owner makes some formats on request (a large picture encoded on a busy machine takes seconds).
    static constexpr std::chrono::milliseconds silenceLimit{5000};

    X11SelectionReader(X11SelectionConnection& connection, Clock& clock);

    // Asks the owner of `selection` for `target`; gives up when the owner stays silent for `silence`.
    [[nodiscard]] QCoro::Task<Result> read(xcb_atom_t selection, xcb_atom_t target,
                                           std::chrono::milliseconds silence = silenceLimit);

    // The connection's events for our window (selection answers and property changes).
    void handle(const xcb_generic_event_t& event);

private:
    struct Answer {
        bool isNotify = false;  // the owner's answer; otherwise a new value of our property
        xcb_atom_t target = XCB_ATOM_NONE;
        xcb_atom_t property = XCB_ATOM_NONE;  // in an answer: none when the owner refused
    };

    [[nodiscard]] QCoro::Task<std::optional<Answer>> nextAnswer(AsyncStream<Answer>& answers,
                                                                std::chrono::milliseconds silence);
    [[nodiscard]] QCoro::Task<std::optional<SelectionData>> takeProperty();
    [[nodiscard]] QCoro::Task<Result> readIncrementally(AsyncStream<Answer>& answers,
                                                        std::chrono::milliseconds silence);
    [[nodiscard]] QCoro::Task<Result> readOnce(xcb_atom_t selection, xcb_atom_t target,
                                               std::chrono::milliseconds silence);

    X11SelectionConnection& connection_;
    Clock& clock_;
    xcb_atom_t selection_ = XCB_ATOM_NONE;  // the one being read
    xcb_atom_t property_;
    xcb_atom_t incr_;
    std::optional<AsyncStream<Answer>::Continuation> answers_;
    bool reading_ = false;
};

}  // namespace pelm
