/*
 * Carries one URL per connection over a local socket, with both ends in this file. The listener
 * checks the peer's user, waits for a full line, answers and closes, and only then emits the URL;
 * a line it rejects is dropped without an answer. forwardRedirect() is the blocking client: it
 * connects, checks the listener's user, sends, and counts the URL as delivered only when the whole
 * answer has come back.
 */
#include "platform/linux/RedirectChannel.h"

#include <algorithm>
#include <optional>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>
#include <sys/socket.h>

#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcRedirectChannel, PELM_SUBSYSTEM_APP, "RedirectChannel")

namespace pelm {
namespace {

using namespace std::chrono_literals;

constexpr qsizetype kMaxRequest = 16 * 1024;
constexpr auto kConnectionLimit = 5s;
constexpr auto kProbeLimit = 1s;
const QByteArray kAccepted = QByteArrayLiteral("ok\n");

// The user of the process at the other end of a connected local socket.
std::optional<uid_t> peerUser(qintptr descriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 ||
        ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

// Lets several waits in a row share one limit: with 5000 ms allowed and 1200 ms gone, the next
// wait gets 3800 ms. It stops at 0 because Qt takes a wait of -1 as "no time limit".
int remainingMs(const QElapsedTimer& elapsed, std::chrono::milliseconds limit) {
    return static_cast<int>(std::max<qint64>(0, limit.count() - elapsed.elapsed()));
}

}  // namespace

QString defaultRedirectSocketPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/com.pelm.app.redirect");
}

RedirectListener::RedirectListener(QString socketPath, uid_t allowedPeer, QObject* parent)
    : QObject(parent)
    , socketPath_(std::move(socketPath))
    , allowedPeer_(allowedPeer)
    , server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &RedirectListener::acceptConnections);
}

RedirectListener::~RedirectListener() = default;

RedirectListener::ListenResult RedirectListener::listen() {
    // Without this, a second call would probe its own socket, get a connection and report another
    // process.
    if (server_->isListening()) {
        return ListenResult::listening;
    }
    // Asked first: with a private socket, Qt's listen() puts its new socket in place of an existing one.
    if (QFileInfo::exists(socketPath_) || QFileInfo(socketPath_).isSymLink()) {
        // exists() follows links, so it is the isSymLink() test that finds a link whose target is
        // gone.
        QLocalSocket probe;
        probe.connectToServer(socketPath_);
        if (probe.waitForConnected(static_cast<int>(std::chrono::milliseconds(kProbeLimit).count()))) {
            return ListenResult::alreadyRunning;
        }
        // Nobody answers: the socket was left by a process that has gone.
        QLocalServer::removeServer(socketPath_);
    }
    if (server_->listen(socketPath_)) {
        return ListenResult::listening;
    }
    qCWarning(lcRedirectChannel).noquote()
        << "cannot listen for sign-in redirects:" << server_->errorString();
    return ListenResult::failed;
}

bool RedirectListener::isListening() const {
    return server_->isListening();
}

void RedirectListener::acceptConnections() {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // An empty result differs from any user ID, so a peer whose credentials cannot be read is
        // refused too.
        if (peerUser(socket->socketDescriptor()) != allowedPeer_) {
            qCWarning(lcRedirectChannel) << "refused a sign-in redirect from another user's process";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void RedirectListener::serve(QLocalSocket* socket) {
    // The socket is the timer's context: if it is deleted earlier, the timer goes with it and the
    // lambda never sees a dangling pointer.
    QTimer::singleShot(kConnectionLimit, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // Peeking leaves an incomplete line in the buffer, so the next readyRead sees it from its
        // start. The extra byte tells a full request from an oversized one: 16384 bytes without a
        // line feed may still be completed, 16385 are dropped.
        const QByteArray received = socket->peek(kMaxRequest + 1);
        const qsizetype end = received.indexOf('\n');
        if (end < 0) {
            if (received.size() > kMaxRequest) {
                socket->abort();
            }
            return;
        }
        socket->read(end + 1);
        const QUrl url(QString::fromUtf8(received.left(end)), QUrl::StrictMode);
        // A relative reference is a valid QUrl as well, so the scheme is tested separately.
        if (!url.isValid() || url.scheme().isEmpty()) {
            socket->abort();
            return;
        }
        socket->write(kAccepted);
        // Closes only after the pending answer has been written; abort() here would discard it.
        socket->disconnectFromServer();
        emit redirectReceived(url);
    });
}

ForwardResult forwardRedirect(const QUrl& url, const QString& socketPath, std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(remainingMs(elapsed, limit))) {
        const auto error = socket.error();
        const bool nobody =
            error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError;
        return nobody ? ForwardResult::noListener : ForwardResult::failed;
    }
    if (peerUser(socket.socketDescriptor()) != ::geteuid()) {
        return ForwardResult::failed;  // the URL carries a sign-in code: never hand it to another user
    }
    // The encoded form has no raw line feed, so the one added here is sure to end the message.
    socket.write(url.toEncoded() + '\n');
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remainingMs(elapsed, limit))) {
            return ForwardResult::failed;
        }
    }
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(remainingMs(elapsed, limit))) {
        answer += socket.readAll();
    }
    // Picks up bytes that arrived before the loop stopped on a timeout or a closed connection. The
    // comparison below includes the line feed, so a bare "ok" counts as failed.
    answer += socket.readAll();
    return answer.startsWith(kAccepted) ? ForwardResult::delivered : ForwardResult::failed;
}

}  // namespace pelm
