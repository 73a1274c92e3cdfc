#pragma once
// A WebAuthSession for unit tests: no browser; a test-supplied function plays the user and the web page.

#include <functional>
#include <vector>

#include "platform/WebAuthSession.h"

namespace pelm {

class FakeWebAuthSession final : public WebAuthSession {
public:
    // Answers the outcome of an attempt from the page and the callback scheme it was started with.
    using Responder = std::function<WebAuthOutcome(const QUrl& page, const QString& callbackScheme)>;

    explicit FakeWebAuthSession(Responder responder = {}) : responder_(std::move(responder)) {}

    void setResponder(Responder responder) { responder_ = std::move(responder); }
    // While refusing, start() answers null, as when no browser could be opened.
    void refuseToStart(bool refuse) { refuseToStart_ = refuse; }

    std::unique_ptr<Attempt> start(const QUrl& page, const QString& callbackScheme) override;

    const std::vector<QUrl>& pagesShown() const { return pagesShown_; }

    // The redirect a consenting user would produce: `redirect` plus the page's "state" and the given code.
    static WebAuthOutcome consent(const QUrl& page, const QString& redirect, const QString& code);
    static WebAuthOutcome userCancels();

private:
    Responder responder_;
    bool refuseToStart_ = false;
    std::vector<QUrl> pagesShown_;
};

}  // namespace pelm
