/*
 * Sorts the client behind a clipboard request into target, other or unknown. The signs are tried
 * in order: the client part of the window's identifier, its process, the windows inside the
 * focused one, and last the process's ancestry and session from /proc. For a helper, timing counts
 * too: requests judged before the paste key leave a record that later verdicts depend on, so early
 * requests must also pass through here.
 */
#include "platform/linux/X11ClipboardRequestors.h"

#include <algorithm>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <unistd.h>

#include "platform/linux/X11ClientWindows.h"
#include "platform/linux/XcbConnection.h"

namespace pelm {

namespace {

// Deeper than any real chain of processes from a desktop application to its helpers.
constexpr int processTreeDepth = 32;
// A window holds few windows of other clients; a runaway tree is not walked further.
constexpr std::size_t embeddedWindowLimit = 2048;

// Field `index` after the name of /proc/<pid>/stat ("pid (name) state ppid pgrp session ..."; the name
// may hold anything), counted from the state's 0.
std::optional<std::int32_t> statField(std::int32_t pid, int index) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray line = stat.read(4096);
    // The last parenthesis ends the name, which may itself hold spaces and parentheses: in "42 (a)
    // b) S 7 42 40" the fields are S, 7, 42, 40, so index 1 gives the parent 7 and index 3 the
    // session 40.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = line.mid(nameEnd + 1).trimmed().split(' ');
    bool ok = false;
    // A line with too few fields leaves `ok` false and so gives none, not 0.
    const int value = fields.size() > index ? fields[index].toInt(&ok) : 0;
    return ok ? std::optional<std::int32_t>(value) : std::nullopt;
}

std::optional<std::int32_t> parentOf(std::int32_t pid) {
    return statField(pid, 1);
}

}  // namespace

bool isInProcessTree(std::int32_t pid, std::int32_t ancestor) {
    if (ancestor <= 0) {
        return false;
    }
    // The process itself and up to 31 ancestors are compared. The walk stops at process 1 without
    // comparing it, and a process that exits meanwhile ends it with false.
    for (int step = 0; step < processTreeDepth && pid > 1; ++step) {
        if (pid == ancestor) {
            return true;
        }
        const std::optional<std::int32_t> parent = parentOf(pid);
        if (!parent) {
            return false;
        }
        pid = *parent;
    }
    return false;
}

std::optional<std::int32_t> sessionOf(std::int32_t pid) {
    return statField(pid, 3);
}

X11ClipboardRequestors::X11ClipboardRequestors(xcb_connection_t* connection, xcb_window_t focusedWindow,
                                               std::int32_t pid)
    : connection_(connection)
    , resourceMask_(xcb_get_setup(connection)->resource_id_mask)
    , focused_(focusedWindow)
    , process_(pid)
    , session_(pid > 0 ? sessionOf(pid) : std::nullopt) {}

X11ClipboardRequestors::Party X11ClipboardRequestors::judge(xcb_window_t requestor, bool keySent) {
    if (!hasTarget()) {
        return Party::other;
    }
    const std::uint32_t client = clientOf(requestor);
    // Windows of one client share the bits outside the mask: with mask 0x1fffff, 0x3a00007 and
    // 0x3a00010 both belong to client 0x3a00000. This needs no request to the server.
    if (focused_ != XCB_WINDOW_NONE && client == clientOf(focused_)) {
        return Party::target;
    }
    const std::optional<std::int32_t> pid = clientProcess(connection_, requestor);
    if ((pid && *pid == process_) || isEmbedded(client)) {
        return Party::target;
    }
    // Tested after the embedded windows, which can prove a target even when its process cannot be
    // told.
    if (!pid) {
        return Party::unknown;
    }
    if (!isTargetsHelper(*pid)) {
        return Party::other;
    }
    // A helper that reads what each new owner offers, before anyone pastes, follows the clipboard.
    const Follower asking{client, *pid};
    const bool follows = std::find(followers_.begin(), followers_.end(), asking) != followers_.end();
    // Before the key a helper is recorded and refused; after it, a recorded helper stays refused
    // while a new one counts as the target. The same process on a new connection is a new pair,
    // judged afresh.
    if (!keySent && !follows) {
        followers_.push_back(asking);
    }
    return keySent && !follows ? Party::target : Party::other;
}

bool X11ClipboardRequestors::isTargetsHelper(std::int32_t pid) const {
    // Without the first test, two sessions that could not be read would compare equal.
    return session_ && isInProcessTree(pid, process_) && sessionOf(pid) == session_;
}

bool X11ClipboardRequestors::isEmbedded(std::uint32_t client) const {
    std::vector<xcb_window_t> pending;
    if (focused_ != XCB_WINDOW_NONE) {
        pending.push_back(focused_);
    }
    std::size_t walked = 0;
    // Each step waits for the server's answer, so the limit also bounds how long a request is held
    // up.
    while (!pending.empty() && walked < embeddedWindowLimit) {
        const xcb_window_t window = pending.back();
        pending.pop_back();
        ++walked;
        if (clientOf(window) == client) {
            return true;
        }
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        // A window destroyed during the walk gives no reply and is passed over.
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            pending.insert(pending.end(), children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    return false;
}

}  // namespace pelm
