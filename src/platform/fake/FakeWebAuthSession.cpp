/*
 * Plays a sign-in whose outcome is settled inside start(), before anyone waits for it. The
 * responder, if set, turns the page into an outcome, often through consent(); without one the user
 * cancels. The attempt only stores that outcome for completion().
 */
#include "platform/fake/FakeWebAuthSession.h"

#include <QUrlQuery>

namespace pelm {
namespace {

class FakeAttempt final : public WebAuthSession::Attempt {
public:
    explicit FakeAttempt(WebAuthOutcome outcome) : outcome_(std::move(outcome)) {}
    QCoro::Task<WebAuthOutcome> completion(std::stop_token stop) override {
        // The stop token is looked at once, as completion() begins; a stop already requested wins
        // over a stored success.
        if (stop.stop_requested()) {
            co_return FakeWebAuthSession::userCancels();
        }
        co_return WebAuthOutcome(outcome_);  // a copy: QCoro moves from an lvalue given to co_return
    }

private:
    WebAuthOutcome outcome_;
};

}  // namespace

std::unique_ptr<WebAuthSession::Attempt> FakeWebAuthSession::start(const QUrl& page,
                                                                   const QString& callbackScheme) {
    if (refuseToStart_) {
        return nullptr;
    }
    pagesShown_.push_back(page);
    WebAuthOutcome outcome = responder_ ? responder_(page, callbackScheme) : userCancels();
    return std::make_unique<FakeAttempt>(std::move(outcome));
}

WebAuthOutcome FakeWebAuthSession::consent(const QUrl& page, const QString& redirect, const QString& code) {
    QUrlQuery query;
    // The page's own state is echoed: state=abc with code 42 gives ?state=abc&code=42, replacing
    // any query in the redirect.
    query.addQueryItem(QStringLiteral("state"), QUrlQuery(page).queryItemValue(QStringLiteral("state")));
    query.addQueryItem(QStringLiteral("code"), code);
    QUrl callback(redirect);
    callback.setQuery(query);
    return WebAuthOutcome{callback, std::nullopt};
}

WebAuthOutcome FakeWebAuthSession::userCancels() {
    return WebAuthOutcome{std::nullopt,
                          WebAuthError{.description = QStringLiteral("The sign-in was cancelled.")}};
}

}  // namespace pelm
