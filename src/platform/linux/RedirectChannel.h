#pragma once
// How a web sign-in's redirect reaches the running Pelm. The browser hands the redirect URL to a new Pelm
// process (the handler of the URL scheme, see SchemeHandlerEntry.h); that process forwards the URL over a
// local socket in $XDG_RUNTIME_DIR to the Pelm that is running, and exits. The running Pelm accepts a URL
// only from a process of its own user (the peer's credentials are checked), and the forwarding process
// hands it over only to a listener of its own user.
//
// Protocol: the client sends the URL in its encoded form and a line feed; the listener answers "ok" and a
// line feed when it took the URL. A connection that sends no complete line within a few seconds, or more
// than 16 KiB, is dropped.

#include <chrono>

#include <QObject>
#include <QString>
#include <QUrl>
#include <sys/types.h>
#include <unistd.h>

class QLocalServer;
class QLocalSocket;

namespace pelm {

// $XDG_RUNTIME_DIR/com.pelm.app.redirect (Qt's runtime folder when the variable is unset).
QString defaultRedirectSocketPath();

// Listens for forwarded redirects; lives on the main thread.
class RedirectListener final : public QObject {
    Q_OBJECT
public:
    enum class ListenResult {
        listening,       // this process receives the redirects
        alreadyRunning,  // another process listens on the socket: forward to it instead
        failed,
    };

    // `allowedPeer`: the user whose processes may forward (this process's user).
    explicit RedirectListener(QString socketPath = defaultRedirectSocketPath(),
                              uid_t allowedPeer = ::geteuid(), QObject* parent = nullptr);
    ~RedirectListener() override;

    // Takes over a socket left by a process that has gone.
    ListenResult listen();
    bool isListening() const;
    const QString& socketPath() const { return socketPath_; }

signals:
    void redirectReceived(const QUrl& url);

private:
    void acceptConnections();
    void serve(QLocalSocket* socket);

    QString socketPath_;
    uid_t allowedPeer_;
    QLocalServer* server_;
};

enum class ForwardResult {
    delivered,   // the running Pelm took the URL
    noListener,  // no Pelm listens on the socket
    failed,      // refused, not answered in time, or the listener belongs to another user
};

// Sends `url` to the listener and waits (blocking, at most `limit`) for its answer. For the start of a
// second process, before it runs an event loop.
ForwardResult forwardRedirect(const QUrl& url, const QString& socketPath = defaultRedirectSocketPath(),
                              std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace pelm
