#include "platform/linux/X11ClipboardRequestors.h"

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

// The parent of `pid` from /proc/<pid>/stat ("pid (name) state ppid ..."; the name may hold anything).
std::optional<std::int32_t> parentOf(std::int32_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray line = stat.read(4096);
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = line.mid(nameEnd + 1).trimmed().split(' ');
    bool ok = false;
    const int parent = fields.size() >= 2 ? fields[1].toInt(&ok) : 0;
    return ok ? std::optional<std::int32_t>(parent) : std::nullopt;
}

}  // namespace

bool isInProcessTree(std::int32_t pid, std::int32_t ancestor) {
    if (ancestor <= 0) {
        return false;
    }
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

X11ClipboardRequestors::X11ClipboardRequestors(xcb_connection_t* connection, xcb_window_t focusedWindow,
                                               std::int32_t pid)
    : connection_(connection)
    , resourceMask_(xcb_get_setup(connection)->resource_id_mask)
    , focused_(focusedWindow)
    , process_(pid) {}

X11ClipboardRequestors::Party X11ClipboardRequestors::judge(xcb_window_t requestor) {
    if (!hasTarget()) {
        return Party::other;
    }
    const std::uint32_t client = clientOf(requestor);
    const auto known = judged_.find(client);
    if (known != judged_.end()) {
        return known->second;
    }
    const Party party = judgeClient(requestor);
    judged_.emplace(client, party);
    return party;
}

X11ClipboardRequestors::Party X11ClipboardRequestors::judgeClient(xcb_window_t requestor) {
    const std::uint32_t client = clientOf(requestor);
    if (focused_ != XCB_WINDOW_NONE && client == clientOf(focused_)) {
        return Party::target;
    }
    const std::optional<std::int32_t> pid = clientProcess(connection_, requestor);
    if (pid && isInProcessTree(*pid, process_)) {
        return Party::target;
    }
    if (isEmbedded(client)) {
        return Party::target;
    }
    return pid ? Party::other : Party::unknown;
}

bool X11ClipboardRequestors::isEmbedded(std::uint32_t client) {
    if (!embedded_) {
        embedded_.emplace();
        std::vector<xcb_window_t> pending;
        if (focused_ != XCB_WINDOW_NONE) {
            pending.push_back(focused_);
        }
        std::size_t walked = 0;
        while (!pending.empty() && walked < embeddedWindowLimit) {
            const xcb_window_t window = pending.back();
            pending.pop_back();
            ++walked;
            embedded_->insert(clientOf(window));
            XcbReply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
            if (tree) {
                const xcb_window_t* children = xcb_query_tree_children(tree.get());
                pending.insert(pending.end(), children,
                               children + xcb_query_tree_children_length(tree.get()));
            }
        }
    }
    return embedded_->contains(client);
}

}  // namespace pelm
