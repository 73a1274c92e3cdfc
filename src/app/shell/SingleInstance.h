#pragma once
// One Pelm per user session. The first process takes the local socket on which sign-in redirects arrive
// (RedirectListener: $XDG_RUNTIME_DIR, only the same user's processes are heard); a later launch finds it
// taken, asks the running Pelm over it to show its window, and exits. Whatever arrives on the socket, a
// forwarded sign-in redirect included, brings the window forward: without a system tray that is how the
// user gets it back.

#include <QObject>
#include <QUrl>

class QWidget;

namespace pelm {

class RedirectListener;

// What a second launch sends; no sign-in uses this scheme.
QUrl showWindowRequest();

// What this launch hands to a running Pelm: the browser starts Pelm with a sign-in redirect as its one
// argument, which goes on as it is; any other launch asks for the window.
QUrl launchRequest(const QStringList& arguments);

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        primary,     // this process is Pelm: it listens and is told to show its window
        handedOver,  // a running Pelm took the request to show its window; this process should exit
        failed,      // neither: no socket to listen on, or the running Pelm did not answer (logged)
    };

    // The listener must outlive this object; it is the application's one redirect listener.
    explicit SingleInstance(RedirectListener& listener, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Blocks (a few seconds at most) while handing `request` over to a running Pelm: call before the event
    // loop runs.
    Claim claim(const QUrl& request = showWindowRequest());

signals:
    void showWindowRequested();

private:
    RedirectListener& listener_;
};

// Shows `window` in front: restores it from minimized, raises it and asks for the focus.
void presentWindow(QWidget& window);

}  // namespace pelm
