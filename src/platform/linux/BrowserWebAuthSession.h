#pragma once
// WebAuthSession in the user's own browser. start() registers Pelm as the handler of the callback scheme
// (SchemeHandlerEntry.h), begins taking the redirects that the RedirectListener receives, and opens the
// page with QDesktopServices. The attempt completes with the first redirect of that scheme; the stop
// token (the sign-in window's Cancel button), the time limit and a newer attempt end it as cancelled.

#include <chrono>
#include <functional>
#include <memory>

#include "core/Clock.h"
#include "platform/WebAuthSession.h"

namespace pelm {

class RedirectListener;

struct BrowserWebAuthOptions {
    // How long the browser may take before the attempt ends as cancelled.
    Clock::Duration timeLimit = std::chrono::minutes(10);
    // Makes Pelm the handler of the scheme; default: registerSchemeHandler() for this program.
    std::function<bool(const QString& scheme)> registerScheme;
    // Shows the page; default: QDesktopServices::openUrl.
    std::function<bool(const QUrl& page)> openPage;
};

class BrowserWebAuthSession final : public WebAuthSession {
public:
    // The listener and the clock must outlive the session.
    BrowserWebAuthSession(RedirectListener& listener, Clock& clock, BrowserWebAuthOptions options = {});
    ~BrowserWebAuthSession() override;

    std::unique_ptr<Attempt> start(const QUrl& page, const QString& callbackScheme) override;

private:
    class BrowserAttempt;
    struct Ending;

    RedirectListener& listener_;
    Clock& clock_;
    BrowserWebAuthOptions options_;
    std::weak_ptr<Ending> current_;  // how to end the attempt that is waiting, if any
};

}  // namespace pelm
