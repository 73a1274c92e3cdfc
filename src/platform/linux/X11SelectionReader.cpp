/*
 * Turns the event-driven selection exchange into a coroutine with one result. readOnce asks the
 * owner to write the data to a property on our window and waits on a stream that handle fills, so
 * a read advances only while the connection's events are passed to handle. takeProperty copies the
 * property out and deletes it; for an INCR answer readIncrementally repeats waiting and taking
 * until an empty piece comes. selection_, property_ and answers_ serve one read at a time, which
 * reading_ guards.
 */
#include "platform/linux/X11SelectionReader.h"

#include <stop_token>

#include "core/Sleep.h"

namespace pelm {

namespace {

using namespace std::chrono_literals;

// A large property is read in pieces of this many 32-bit units (1 MiB), with the event loop running
// between them.
constexpr std::uint32_t pieceUnits = 256 * 1024;
constexpr auto busyPollInterval = 5ms;

}  // namespace

X11SelectionReader::X11SelectionReader(X11SelectionConnection& connection, Clock& clock)
    : connection_(connection)
    , clock_(clock)
    , property_(connection.atom(QStringLiteral("PELM_CLIPBOARD_DATA")))
    , incr_(connection.atom(QStringLiteral("INCR"))) {}

QCoro::Task<X11SelectionReader::Result> X11SelectionReader::read(xcb_atom_t selection, xcb_atom_t target,
                                                                 std::chrono::milliseconds silence) {
    if (!connection_.isOpen()) {
        co_return Result{};
    }
    // Nothing suspends between the last test and setting reading_, so of several callers waiting
    // on the main thread one gets through and the others keep polling.
    while (reading_) {
        co_await sleepFor(clock_, busyPollInterval);
    }
    reading_ = true;
    // Runs on each way out, also when the coroutine is destroyed while suspended; otherwise
    // reading_ would stay true and later reads would wait forever.
    struct Done {
        X11SelectionReader& reader;
        ~Done() {
            reader.answers_.reset();
            reader.reading_ = false;
        }
    } done{*this};
    Result result = co_await readOnce(selection, target, silence);
    co_return result;
}

QCoro::Task<X11SelectionReader::Result> X11SelectionReader::readOnce(xcb_atom_t selection, xcb_atom_t target,
                                                                     std::chrono::milliseconds silence) {
    auto [answers, continuation] = AsyncStream<Answer>::make();
    answers_.emplace(continuation);
    selection_ = selection;
    xcb_connection_t* connection = connection_.connection();
    // What an abandoned earlier read left on our window would read as this target's data.
    xcb_delete_property(connection, connection_.window(), property_);
    xcb_convert_selection(connection, connection_.window(), selection, target, property_, XCB_CURRENT_TIME);
    connection_.flush();
    for (;;) {
        const std::optional<Answer> answer = co_await nextAnswer(answers, silence);
        if (!answer) {
            co_return Result{};
        }
        // The owner writes the property before it sends its answer, so the notice of a new value
        // normally comes first and is skipped here, as is a late answer for another target. Each
        // skip starts a new silence period.
        if (!answer->isNotify || answer->target != target) {
            continue;
        }
        if (answer->property == XCB_ATOM_NONE) {
            co_return Result{Outcome::refused, {}};
        }
        break;
    }
    std::optional<SelectionData> data = co_await takeProperty();
    if (!data) {
        co_return Result{Outcome::refused, {}};
    }
    if (data->type == incr_) {
        // Taking the announcement asked the owner for the first piece.
        Result pieces = co_await readIncrementally(answers, silence);
        co_return pieces;
    }
    co_return Result{Outcome::data, std::move(*data)};
}

QCoro::Task<X11SelectionReader::Result> X11SelectionReader::readIncrementally(
    AsyncStream<Answer>& answers, std::chrono::milliseconds silence) {
    SelectionData whole;
    for (;;) {
        const std::optional<Answer> answer = co_await nextAnswer(answers, silence);
        if (!answer) {
            co_return Result{};
        }
        if (answer->isNotify || answer->property != property_) {
            continue;
        }
        std::optional<SelectionData> piece = co_await takeProperty();
        if (!piece) {
            continue;  // our own deletion of the previous piece
        }
        // An empty piece ends the transfer, so the result keeps the type and unit size of the last
        // piece that held data.
        if (piece->bytes.isEmpty()) {
            co_return Result{Outcome::data, std::move(whole)};
        }
        whole.type = piece->type;
        whole.unitBits = piece->unitBits;
        whole.bytes.append(piece->bytes);
    }
}

QCoro::Task<std::optional<SelectionData>> X11SelectionReader::takeProperty() {
    xcb_connection_t* connection = connection_.connection();
    SelectionData data;
    std::uint32_t offset = 0;
    for (;;) {
        XcbReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, connection_.window(), property_,
                                                    XCB_GET_PROPERTY_TYPE_ANY, offset, pieceUnits),
                                   nullptr));
        connection_.flush();
        if (!reply || reply->type == XCB_ATOM_NONE) {
            co_return std::nullopt;
        }
        data.type = reply->type;
        data.unitBits = reply->format;
        const int length = xcb_get_property_value_length(reply.get());
        data.bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
        // The request counts its offset in 32-bit units, the reply its length in bytes. Of
        // 1,500,000 bytes the first reply brings 1,048,576 and moves the offset to 262,144; the
        // second brings the remaining 451,424.
        offset += static_cast<std::uint32_t>(length) / 4;
        if (reply->bytes_after == 0) {
            break;
        }
        co_await sleepFor(clock_, 0ms);
    }
    // Deleted only once the last piece is copied: in the INCR protocol the deletion tells the
    // owner to write the next piece over this property.
    xcb_delete_property(connection, connection_.window(), property_);
    connection_.flush();
    co_return data;
}

QCoro::Task<std::optional<X11SelectionReader::Answer>> X11SelectionReader::nextAnswer(
    AsyncStream<Answer>& answers, std::chrono::milliseconds silence) {
    std::stop_source silent;
    // The lambda's copy of the stop source shares its state with silent, so the alarm ends the
    // wait below. The limit covers this one wait: a large transfer may last longer while its owner
    // keeps sending.
    const auto alarm = clock_.setAlarm(clock_.now() + silence, [silent]() mutable { silent.request_stop(); });
    std::optional<Answer> answer = co_await answers.next(silent.get_token());
    co_return answer;
}

void X11SelectionReader::handle(const xcb_generic_event_t& event) {
    if (!answers_) {
        return;
    }
    // The top bit marks events another client sent with SendEvent, as selection answers are: 31
    // arrives as 159 and would match no case without the mask.
    switch (event.response_type & 0x7f) {
        case XCB_SELECTION_NOTIFY: {
            const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
            if (notify.requestor == connection_.window() && notify.selection == selection_) {
                answers_->yield(Answer{true, notify.target, notify.property});
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (notify.window == connection_.window() && notify.atom == property_ &&
                notify.state == XCB_PROPERTY_NEW_VALUE) {
                answers_->yield(Answer{false, XCB_ATOM_NONE, notify.atom});
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace pelm
