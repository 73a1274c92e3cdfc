/*
 * Checks when the gateway token provider answers with the cached token and when it refreshes
 * first. Each table row scripts what a fake AuthProvider has cached and what its refresh gives;
 * the provider built on that fake runs once, and both its answer and the number of refreshes are
 * compared. A token with no expiry or more than 60 s left is used as it is. One with less is
 * refreshed once, and a failed refresh falls back to the cached token.
 */
#include <chrono>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/controller/GatewayTokenProvider.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

class ScriptedAuth final : public AuthProvider {
public:
    std::optional<AuthToken> cached;
    std::optional<AuthToken> refreshed;  // none: refresh() fails
    int refreshCalls = 0;

    bool isConfigured() const override { return true; }
    QCoro::Task<std::optional<AuthToken>> cachedToken() override { co_return cached; }
    QCoro::Task<AuthToken> signIn() override { throw std::runtime_error("unused"); }
    QCoro::Task<AuthToken> refresh() override {
        // Counted before the failure check, so a refresh that throws still counts: the last row
        // expects 1.
        ++refreshCalls;
        if (!refreshed) {
            throw std::runtime_error("network down");
        }
        co_return *refreshed;
    }
    QCoro::Task<> signOut() override { co_return; }
};

AuthToken token(QString id, std::optional<std::chrono::seconds> expiresIn) {
    AuthToken result{.idToken = std::move(id),
                     .refreshToken = std::nullopt,
                     .expiresAt = std::nullopt,
                     .userEmail = std::nullopt};
    if (expiresIn) {
        result.expiresAt = std::chrono::system_clock::now() + *expiresIn;
    }
    return result;
}

struct TokenCase {
    const char* name;
    std::optional<AuthToken> cached;
    std::optional<AuthToken> refreshed;
    std::optional<QString> expected;
    int expectedRefreshes;
};

TEST(GatewayTokenProvider, AnswersFromTheCachedTokenAndRefreshesOnlyWhenItIsExpiring) {
    // Expiries are taken from the real system clock while this table is built, before any row
    // runs. The 65 s row therefore has 5 s to spare before it would fall under 60 s and be
    // refreshed.
    const TokenCase cases[] = {
        {"nobody signed in", std::nullopt, token("new", 3600s), std::nullopt, 0},
        {"no expiry", token("old", std::nullopt), token("new", 3600s), QString("old"), 0},
        {"more than 60 s left", token("old", 65s), token("new", 3600s), QString("old"), 0},
        {"less than 60 s left, refreshed", token("old", 59s), token("new", 3600s), QString("new"), 1},
        {"expired, refreshed", token("old", -10s), token("new", 3600s), QString("new"), 1},
        {"expiring, refresh fails", token("old", 30s), std::nullopt, QString("old"), 1},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAuth auth;
        auth.cached = c.cached;
        auth.refreshed = c.refreshed;
        const GatewayTokenProvider provider = makeGatewayTokenProvider(auth);
        EXPECT_EQ(testing::runTask(provider()), c.expected);
        EXPECT_EQ(auth.refreshCalls, c.expectedRefreshes);
    }
}

}  // namespace
}  // namespace pelm
