/*
 * Builds XInput2 requests by hand from the protocol's own structures and sends them through xcb's
 * extension interface, then picks raw key, button and motion events out of what the connection
 * receives. Requests go out through sendRequest; those with an answer are collected by
 * waitForReply, while event selection is checked for an error instead. Callers first learn the
 * extension's major opcode from xinputOpcode, then pass it to the parse functions, which share
 * rawEvent as their filter. Failures come back as nullopt, false or an empty list.
 */
#include "platform/linux/XInput2.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include "platform/linux/XcbConnection.h"

// The protocol's structures and numbers; after every other header, for the X macros they bring along.
#include <X11/extensions/XI2.h>
#include <X11/extensions/XI2proto.h>

namespace pelm {
namespace {

xcb_extension_t xinputExtension = {"XInputExtension", 0};

// Sends one request whose fixed part is `body` (its first four bytes are the header xcb fills in) and
// whose variable part is `tail`.
unsigned int sendRequest(xcb_connection_t* connection, std::uint8_t minorOpcode, bool hasReply, void* body,
                         std::size_t bodySize, const void* tail = nullptr, std::size_t tailSize = 0) {
    // xcb shuts the whole connection down when a request names an extension the server lacks, so
    // xinputOpcode must have found it first. isvoid has to match the request: it decides whether
    // xcb expects a reply.
    const xcb_protocol_request_t request = {.count = 2,
                                            .ext = &xinputExtension,
                                            .opcode = minorOpcode,
                                            .isvoid = hasReply ? std::uint8_t{0} : std::uint8_t{1}};
    // xcb needs two spare entries in front of the parts it is given.
    std::array<iovec, 4> parts{};
    // xcb writes the opcodes and length into these bytes, so body must be writable.
    parts[2] = {body, bodySize};
    parts[3] = {const_cast<void*>(tail), tailSize};
    return xcb_send_request(connection, XCB_REQUEST_CHECKED, parts.data() + 2, &request);
}

template <typename Reply>
XcbReply<Reply> waitForReply(xcb_connection_t* connection, unsigned int sequence) {
    // Null comes back both for a server error and for a broken connection; the error's details are
    // dropped.
    xcb_generic_error_t* error = nullptr;
    XcbReply<Reply> reply(static_cast<Reply*>(xcb_wait_for_reply(connection, sequence, &error)));
    std::free(error);
    return reply;
}

// The raw event in `event`, if it is one of the XInput extension with major opcode `xinputOpcode`.
std::optional<xXIRawEvent> rawEvent(const xcb_generic_event_t* event, std::uint8_t xinputOpcode) {
    // The top bit only marks an event sent by a client with SendEvent, so the type is compared
    // without it.
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) {
        return std::nullopt;
    }
    // The fields we read all lie within the first 32 bytes, which xcb leaves where the protocol puts them.
    xXIRawEvent raw{};
    static_assert(sizeof raw == 32);
    std::memcpy(&raw, event, sizeof raw);
    // Other extensions send generic events too, and the server assigns the opcodes, so only this
    // comparison tells whose event it is.
    if (raw.extension != xinputOpcode) {
        return std::nullopt;
    }
    return raw;
}

}  // namespace

std::optional<std::uint8_t> xinputOpcode(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xinputExtension);
    if (extension == nullptr || !extension->present) {
        return std::nullopt;
    }
    return extension->major_opcode;
}

std::optional<std::pair<int, int>> queryXInput2Version(xcb_connection_t* connection,
                                                       std::pair<int, int> wanted) {
    // Ends here when the extension is missing, before a request could close the connection.
    if (!xinputOpcode(connection)) {
        return std::nullopt;
    }
    xXIQueryVersionReq body{};
    body.major_version = static_cast<std::uint16_t>(wanted.first);
    body.minor_version = static_cast<std::uint16_t>(wanted.second);
    const auto sequence = sendRequest(connection, X_XIQueryVersion, true, &body, sizeof body);
    const auto reply = waitForReply<xXIQueryVersionReply>(connection, sequence);
    if (!reply) {
        return std::nullopt;
    }
    return std::pair<int, int>(reply->major_version, reply->minor_version);
}

namespace {

// Asks for the raw events of `types` of every device on `root` (checked).
bool selectRawEvents(xcb_connection_t* connection, xcb_window_t root, std::initializer_list<int> types) {
    struct {
        xXIEventMask header;
        std::array<std::uint8_t, 4> bits;  // bit n of the array: event type n
    } mask{};
    // Padding between header and bits would shift the mask the server reads.
    static_assert(sizeof mask == sizeof(xXIEventMask) + 4);
    mask.header.deviceid = XIAllMasterDevices;
    mask.header.mask_len = 1;  // in 4-byte units
    for (const int type : types) {
        // XI_RawKeyPress is 13, so it sets bit 5 of byte 1 (0x20); XI_RawMotion is 17 and sets bit
        // 1 of byte 2. The four bytes hold types up to 31.
        mask.bits[type / 8] |= static_cast<std::uint8_t>(1u << (type % 8));
    }

    // The server replaces this client's earlier mask for the same window and device, so a second
    // selection on one connection does not add to the first.
    xXISelectEventsReq body{};
    body.win = root;
    body.num_masks = 1;
    const auto sequence =
        sendRequest(connection, X_XISelectEvents, false, &body, sizeof body, &mask, sizeof mask);
    // Waits for the server's verdict. A broken connection can also yield no error, hence the
    // separate connection test.
    xcb_generic_error_t* error = xcb_request_check(connection, {sequence});
    const bool selected = error == nullptr && xcb_connection_has_error(connection) == 0;
    std::free(error);
    return selected;
}

}  // namespace

bool selectRawInputEvents(xcb_connection_t* connection, xcb_window_t root) {
    return selectRawEvents(connection, root, {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress});
}

bool selectRawPointerEvents(xcb_connection_t* connection, xcb_window_t root) {
    return selectRawEvents(connection, root, {XI_RawButtonPress, XI_RawMotion});
}

// Walks the variable-length device records of the reply, checking bounds before each copy. A
// failed query gives the same empty list as finding no such keyboard.
std::vector<std::uint16_t> findXTestKeyboards(xcb_connection_t* connection) {
    xXIQueryDeviceReq body{};
    body.deviceid = XIAllDevices;
    const auto sequence = sendRequest(connection, X_XIQueryDevice, true, &body, sizeof body);
    const auto reply = waitForReply<xXIQueryDeviceReply>(connection, sequence);
    if (!reply) {
        return {};
    }
    constexpr std::string_view suffix = "XTEST keyboard";
    std::vector<std::uint16_t> keyboards;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply.get());
    // The reply's length counts 4-byte units beyond its fixed 32 bytes.
    const std::size_t size = sizeof(xXIQueryDeviceReply) + std::size_t{reply->length} * 4;
    std::size_t offset = sizeof(xXIQueryDeviceReply);
    for (int device = 0; device < reply->num_devices; ++device) {
        xXIDeviceInfo info{};
        if (offset + sizeof info > size) {
            break;
        }
        std::memcpy(&info, bytes + offset, sizeof info);
        offset += sizeof info;
        if (offset + info.name_len > size) {
            break;
        }
        const std::string_view name(reinterpret_cast<const char*>(bytes + offset), info.name_len);
        // Names are padded to 4 bytes: one of 27 bytes takes up 28.
        offset += (info.name_len + 3u) & ~3u;
        // The classes are of no interest, but their lengths must be added up to reach the next
        // device.
        for (int index = 0; index < info.num_classes && offset + sizeof(xXIAnyInfo) <= size; ++index) {
            xXIAnyInfo any{};
            std::memcpy(&any, bytes + offset, sizeof any);
            offset += std::size_t{any.length} * 4;
        }
        if (info.use == XISlaveKeyboard && name.ends_with(suffix)) {
            keyboards.push_back(info.deviceid);
        }
    }
    return keyboards;
}

std::optional<RawKeyEvent> parseRawKeyEvent(const xcb_generic_event_t* event, std::uint8_t xinputOpcode) {
    const std::optional<xXIRawEvent> raw = rawEvent(event, xinputOpcode);
    // The detail has 32 bits and a key code 8; without the range check, 300 would be cut down to
    // 44.
    if (!raw || (raw->evtype != XI_RawKeyPress && raw->evtype != XI_RawKeyRelease) || raw->detail > 255) {
        return std::nullopt;
    }
    return RawKeyEvent{raw->evtype == XI_RawKeyPress, static_cast<std::uint8_t>(raw->detail), raw->sourceid,
                       raw->time};
}

// Wheel steps arrive as button presses too and are not filtered out here.
std::optional<RawButtonPress> parseRawButtonPress(const xcb_generic_event_t* event,
                                                  std::uint8_t xinputOpcode) {
    const std::optional<xXIRawEvent> raw = rawEvent(event, xinputOpcode);
    if (!raw || raw->evtype != XI_RawButtonPress) {
        return std::nullopt;
    }
    return RawButtonPress{raw->detail, raw->time};
}

// The time is in milliseconds and wraps around after about 49.7 days.
std::optional<std::uint32_t> parseRawMotion(const xcb_generic_event_t* event, std::uint8_t xinputOpcode) {
    const std::optional<xXIRawEvent> raw = rawEvent(event, xinputOpcode);
    if (!raw || raw->evtype != XI_RawMotion) {
        return std::nullopt;
    }
    return raw->time;
}

}  // namespace pelm
