// The Firebase provider against a local server playing Identity Toolkit, Secure Token and Google's token
// endpoint: requests, replies, errors, what is stored and what is traced.
#include <regex>

#include <QUrlQuery>
#include <gmock/gmock.h>

#include "AuthTestSupport.h"
#include "FakeAuthServer.h"
#include "auth/GoogleOAuth.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::authErrorOf;
using ::testing::ElementsAre;
using testing::FakeAuthServer;
using testing::runTask;
using testing::runUntil;
using testing::StartsWith;

const std::string kPasswordSignIn = "/v1/accounts:signInWithPassword";
const std::string kSignUp = "/v1/accounts:signUp";
const std::string kIdpSignIn = "/v1/accounts:signInWithIdp";
const std::string kRenewal = "/v1/token";
const std::string kGoogleToken = "/token";
// The key as it must appear in the raw query: %2B, %2F, %3D and %26 stand for "+", "/", "=" and
// "&". Sent unescaped, the "&" would end the value early and the "+" could be read as a space.
const std::string kEncodedKey = "key=AIzaTest%2BKey%2F%3D%26x";
const QString kRedirect = QStringLiteral("com.googleusercontent.apps.1234-abc:/oauthredirect");

// The content type stays at its default of application/json. dump() writes compact text with the
// keys in alphabetical order, whatever order they were given in, and the error texts expected
// below depend on that.
FakeAuthServer::Reply jsonReply(int status, const json& body) {
    return {status, body.dump()};
}

// The lifetime is a string of seconds, as the provider requires; the same value as a number is one
// of the malformed replies below. Passing nullopt leaves the email member out altogether instead
// of sending it as null.
json signInReply(const char* idToken, const char* refreshToken, std::optional<std::string> email) {
    json reply = {{"kind", "identitytoolkit#VerifyPasswordResponse"},
                  {"localId", "uid-1"},
                  {"idToken", idToken},
                  {"refreshToken", refreshToken},
                  {"expiresIn", "3600"}};
    if (email) {
        reply["email"] = *email;
    }
    return reply;
}

// A renewal names its members with underscores, unlike a sign-in, and carries no e-mail address,
// so the provider has to keep the address it already has.
json renewalReply(const char* idToken, const char* refreshToken) {
    return {{"id_token", idToken},  {"refresh_token", refreshToken},
            {"expires_in", "3600"}, {"token_type", "Bearer"},
            {"user_id", "uid-1"},   {"project_id", "1234"}};
}

// The values of a form body, decoded.
std::map<QString, QString> formFields(const std::string& body) {
    std::map<QString, QString> fields;
    // FullyDecoded turns percent escapes back into characters, so tests can compare plain values.
    // A "+" is not turned into a space. Of a repeated name only one value survives in the map, so
    // a test that cares about extra fields must also check the count.
    for (const auto& [name, value] : QUrlQuery(QString::fromStdString(body)).queryItems(QUrl::FullyDecoded)) {
        fields[name] = value;
    }
    return fields;
}

// Runs the provider from ProviderFixture against one local server that stands for all four
// endpoints, told apart by path alone. GoogleTest builds a new fixture for each test, so scripted
// replies and recorded requests never carry over from one to the next.
class FirebaseAuthIntegration : public testing::ProviderFixture {
protected:
    void SetUp() override {
        ProviderFixture::SetUp();
        SignInEndpoints endpoints;
        endpoints.identityToolkit = endpoints.secureToken = endpoints.googleAuthorization =
            endpoints.googleToken = server.baseUrl();
        makeProvider(endpoints);
    }

    // The address as the trace is expected to show it, without the query, because the query
    // carries the API key.
    QString address(const std::string& path) const {
        return server.baseUrl().toString() + QString::fromStdString(path);
    }

    // The items a signed-in user has, to check that a failure leaves them alone.
    std::map<QString, std::optional<QString>> signInItems() const {
        std::map<QString, std::optional<QString>> items;
        for (const QString& account :
             {kIdTokenAccount, kRefreshTokenAccount, kEmailAccount, kExpiresAtAccount}) {
            items[account] = storedItem(account);
        }
        return items;
    }

    FakeAuthServer server;
};

TEST_F(FirebaseAuthIntegration, EmailSignInStoresTheTokensAndTracesItsSteps) {
    server.reply(kPasswordSignIn, jsonReply(200, signInReply("id-1", "rt-1", "ada@example.com")));

    // The capitals check that the address is sent as typed, although the token takes the service's
    // spelling. The umlaut, quotes, "&", "=" and "+" check that the password gets through the JSON
    // encoding unchanged.
    const AuthToken token = runTask(provider->signInWithEmail(QStringLiteral("Ada@Example.com"),
                                                              QStringLiteral("p\u00e4ss \"word\"&=+")));

    const AuthToken expected{QStringLiteral("id-1"), QStringLiteral("rt-1"), wallNow + 3600s,
                             QStringLiteral("ada@example.com")};
    EXPECT_EQ(token, expected);
    const auto requests = server.requests(kPasswordSignIn);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, kEncodedKey);
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_EQ(json::parse(requests[0].body), (json{{"email", "Ada@Example.com"},
                                                   {"password", "p\u00e4ss \"word\"&=+"},
                                                   {"returnSecureToken", true}}));

    EXPECT_EQ(storedItem(kIdTokenAccount), QStringLiteral("id-1"));
    EXPECT_EQ(storedItem(kRefreshTokenAccount), QStringLiteral("rt-1"));
    // The expiry is stored as seconds since 1970 in decimal text: wallNow is 1768471200, and the
    // reply's 3600 s make 1768474800. The trace below shows the same instant as 11:00 UTC.
    EXPECT_EQ(storedItem(kExpiresAtAccount), QStringLiteral("1768474800.0"));
    EXPECT_EQ(storedItem(kEmailAccount), QStringLiteral("ada@example.com"));

    // ElementsAre wants exactly these lines in this order, so an added trace line, for instance
    // one that quotes the reply, fails the test.
    EXPECT_THAT(trace(),
                ElementsAre("signInWithEmail REST start",
                            QStringLiteral("POST %1 \u2192 HTTP 200").arg(address(kPasswordSignIn)),
                            "stored tokens; email=ada@example.com expiresAt=2026-01-15 11:00:00 +0000"));
    // Reads the file itself to check the UTC stamp in front of each line, which the expected lines
    // above do not include. regex_match has to cover the whole file, so there are exactly three
    // lines, each with its line break.
    const std::regex stamped(R"((\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] [^\n]*\n){3})");
    EXPECT_TRUE(std::regex_match(testing::readWholeFile(provider->trace().path()), stamped));

    // Kept in memory: the next request costs no Keychain read, and a restart finds it in the Keychain.
    store->clearCalls();
    EXPECT_EQ(runTask(provider->cachedToken()), token);
    EXPECT_TRUE(store->calls().empty());
    // The new provider has nothing in memory and cannot reach a server, so the token can come only
    // from the store. It has an hour left, which is why no renewal is tried.
    makeProvider(unreachableEndpoints());
    EXPECT_EQ(runTask(provider->cachedToken()), token);
}

TEST_F(FirebaseAuthIntegration, WithoutAnEmailInTheReplyTheTypedOneIsKept) {
    server.reply(kPasswordSignIn, jsonReply(200, signInReply("id-1", "rt-1", std::nullopt)));
    // The counterpart of the test above: there the address in the reply replaced the typed one,
    // here there is none to replace it.
    const AuthToken token =
        runTask(provider->signInWithEmail(QStringLiteral("typed@example.com"), QStringLiteral("pw")));
    EXPECT_EQ(token.userEmail, QStringLiteral("typed@example.com"));
    EXPECT_EQ(storedItem(kEmailAccount), QStringLiteral("typed@example.com"));
}

// The Secret Service gone at sign-in: the user is signed in for now, and the token says that the next start
// will not find it.
TEST_F(FirebaseAuthIntegration, ASignInTheKeychainRefusesIsDoneButNotKept) {
    server.reply(kPasswordSignIn, jsonReply(200, signInReply("id-1", "rt-1", "ada@example.com")));
    // The refusal stays in force until it is set back to ok further down, so it covers the whole
    // of the first sign-in.
    store->failWrites(SecretStatus::unavailable);
    const AuthToken token =
        runTask(provider->signInWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
    EXPECT_EQ(token.idToken, QStringLiteral("id-1"));
    EXPECT_FALSE(token.keptForNextStart);
    // With nothing written to the store, this answer has to come from the provider's memory.
    EXPECT_EQ(runTask(provider->cachedToken()), token);

    // The flag describes one sign-in and not the provider: once the store takes writes again, the
    // next sign-in is marked as kept.
    store->failWrites(SecretStatus::ok);
    server.reply(kPasswordSignIn, jsonReply(200, signInReply("id-2", "rt-2", "ada@example.com")));
    EXPECT_TRUE(runTask(provider->signInWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("pw")))
                    .keptForNextStart);
}

TEST_F(FirebaseAuthIntegration, AWrongPasswordIsTheServicesMessageAndChangesNothing) {
    // An earlier sign-in with an hour left gives the failure something to damage; the snapshot of
    // its items is compared afterwards.
    storeSignIn(1h);
    const auto before = signInItems();
    server.reply(
        kPasswordSignIn,
        jsonReply(400,
                  {{"error", {{"code", 400}, {"message", "INVALID_PASSWORD"}, {"errors", json::array()}}}}));

    // The error carries the message member of the service's JSON, not the HTTP status. AuthError
    // then picks the user's sentence and the fault by that text, so it must arrive unaltered.
    EXPECT_EQ(
        authErrorOf(provider->signInWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("wrong"))),
        AuthError::providerError(QStringLiteral("INVALID_PASSWORD")));
    EXPECT_EQ(signInItems(), before);
    EXPECT_THAT(trace(), ElementsAre("signInWithEmail REST start",
                                     QStringLiteral("POST %1 \u2192 HTTP 400").arg(address(kPasswordSignIn)),
                                     StartsWith("POST failed body={\"error\":")));
    // The service's code is in the sign-in trace; the sign-in screen says it in words.
    EXPECT_TRUE(trace().last().contains(QLatin1String("INVALID_PASSWORD")));
}

TEST_F(FirebaseAuthIntegration, CreatingAnExistingAccountFailsAndANewOneIsSignedIn) {
    server.reply(kSignUp, jsonReply(400, {{"error", {{"code", 400}, {"message", "EMAIL_EXISTS"}}}}));
    EXPECT_EQ(authErrorOf(
                  provider->createAccountWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("pw"))),
              AuthError::providerError(QStringLiteral("EMAIL_EXISTS")));
    EXPECT_EQ(store->itemCount(), 0u);
    // value(0) gives an empty string if the trace has no lines, so this would fail as an ordinary
    // check and not on an index out of range.
    EXPECT_EQ(trace().value(0), "createAccountWithEmail REST start");

    server.reply(kSignUp, jsonReply(200, signInReply("id-new", "rt-new", "grace@example.com")));
    const AuthToken token =
        runTask(provider->createAccountWithEmail(QStringLiteral("grace@example.com"), QStringLiteral("pw")));
    EXPECT_EQ(token.idToken, "id-new");
    EXPECT_EQ(storedItem(kRefreshTokenAccount), QStringLiteral("rt-new"));
    // Two requests to this path are on record by now; the last one belongs to the account that was
    // created.
    EXPECT_EQ(server.requests(kSignUp).back().query, kEncodedKey);
}

// The rows fix how a reply is classed. A 200 that is not a JSON object is "non-JSON", even if it
// is a valid array; an object with a missing or wrongly typed member is "malformed". Any other
// status gives the service's message if there is one, as with 503 UNAVAILABLE, and otherwise the
// bare status. A redirect is not followed, so 302 is reported as it is.
TEST_F(FirebaseAuthIntegration, UnusableSignInRepliesStoreNothing) {
    struct Case {
        const char* name;
        FakeAuthServer::Reply reply;
        AuthError error;
    } const cases[] = {
        {"JSON array", {200, "[1,2]"}, AuthError::providerError(QStringLiteral("non-JSON response"))},
        {"malformed JSON",
         {200, "{\"idToken\":\"id"},
         AuthError::providerError(QStringLiteral("non-JSON response"))},
        {"no refresh token", jsonReply(200, {{"idToken", "id"}, {"expiresIn", "3600"}}),
         AuthError::providerError(QStringLiteral("malformed sign-in response"))},
        {"numeric expiry", jsonReply(200, {{"idToken", "id"}, {"refreshToken", "rt"}, {"expiresIn", 3600}}),
         AuthError::providerError(QStringLiteral("malformed sign-in response"))},
        {"server error page",
         {500, "<html>Internal error</html>", "text/html"},
         AuthError::network(QStringLiteral("HTTP 500"))},
        {"unavailable", jsonReply(503, {{"error", {{"code", 503}, {"message", "UNAVAILABLE"}}}}),
         AuthError::providerError(QStringLiteral("UNAVAILABLE"))},
        {"redirect", {302, ""}, AuthError::network(QStringLiteral("HTTP 302"))},
    };
    for (const auto& c : cases) {
        server.reply(kPasswordSignIn, c.reply);
        EXPECT_EQ(
            authErrorOf(provider->signInWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("pw"))),
            c.error)
            << c.name;
        // Checked after each row, so that a partial write is blamed on the reply that caused it.
        EXPECT_EQ(store->itemCount(), 0u) << c.name;
    }
    // The store being empty does not prove that memory is; this shows that no row left a token
    // there either.
    EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt);
}

TEST_F(FirebaseAuthIntegration, AMalformedReplyTracesItsMemberNamesOnly) {
    server.reply(kPasswordSignIn, jsonReply(200, {{"idToken", "secret-id"}, {"expiresIn", "3600"}}));
    EXPECT_TRUE(
        authErrorOf(provider->signInWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("pw"))));
    const QString line = trace().last();
    // An ASSERT, because cutting off the prefix below makes sense only if the line starts with it.
    ASSERT_TRUE(line.startsWith(QStringLiteral("malformed sign-in response: "))) << line.toStdString();
    // The prefix "malformed sign-in response: " is 28 characters long, its last space included.
    // The rest is a list of names separated by commas.
    QStringList names = line.mid(28).split(u',');
    // Sorted so that the order of the names in the trace does not matter. Since the whole list is
    // compared, a value such as "secret-id" in the line would fail the test.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("expiresIn"), QStringLiteral("idToken")}));
}

TEST_F(FirebaseAuthIntegration, RefreshBuysNewTokensWithTheStoredRefreshToken) {
    storeSignIn(1h);
    // Replaces the stored token by one with "+", "/", "=" and "&", the characters that a form body
    // has to escape; the raw body is compared below.
    storeItem(kRefreshTokenAccount, QStringLiteral("AMf-vB+x/y=z&w"));
    server.reply(kRenewal, jsonReply(200, renewalReply("id-2", "rt-2")));
    // Forgets the calls made while preparing the store, so the loop below judges only those of the
    // renewal.
    store->clearCalls();

    const AuthToken token = runTask(provider->refresh());

    // The reply has no e-mail address, so the one in this token is the one stored earlier.
    EXPECT_EQ(token, (AuthToken{QStringLiteral("id-2"), QStringLiteral("rt-2"), wallNow + 3600s,
                                QStringLiteral("ada@example.com")}));
    const auto requests = server.requests(kRenewal);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, kEncodedKey);
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=AMf-vB%2Bx%2Fy%3Dz%26w");
    EXPECT_EQ(storedItem(kIdTokenAccount), QStringLiteral("id-2"));
    EXPECT_EQ(storedItem(kRefreshTokenAccount), QStringLiteral("rt-2"));
    EXPECT_EQ(storedItem(kExpiresAtAccount), QStringLiteral("1768474800.0"));
    // Two rules for the store during a renewal: the e-mail item is not written again, as it cannot
    // have changed, and each access permits interaction with the user.
    for (const auto& call : store->calls()) {
        EXPECT_FALSE(call.operation == FakeSecretStore::Operation::write && call.account == kEmailAccount)
            << "a renewal rewrote the e-mail";
        EXPECT_EQ(call.interaction, SecretInteraction::allowed) << call.account.toStdString();
    }
    EXPECT_THAT(trace(), ElementsAre("refreshFromRefreshToken start", "refresh HTTP 200"));
    EXPECT_EQ(runTask(provider->cachedToken()), token);
}

// Unlike a failed sign-in, a failed renewal is a network error with the status and the body in its
// text, even if the service sent a code such as TOKEN_EXPIRED. Only a 200 with usable members
// counts: the 201 row has both tokens and still fails. Token values are replaced by "[redacted]",
// also in the last row, whose body is cut off and cannot be parsed.
TEST_F(FirebaseAuthIntegration, AFailedRenewalStoresNothingAndQuotesNoToken) {
    storeSignIn(1h);
    const auto before = signInItems();
    struct Case {
        const char* name;
        FakeAuthServer::Reply reply;
        const char* text;
    } const cases[] = {
        {"expired refresh token",
         jsonReply(
             400, {{"error", {{"code", 400}, {"message", "TOKEN_EXPIRED"}, {"status", "INVALID_ARGUMENT"}}}}),
         R"(refresh failed: 400 {"error":{"code":400,"message":"TOKEN_EXPIRED","status":"INVALID_ARGUMENT"}})"},
        {"created", jsonReply(201, renewalReply("id-live", "rt-live")),
         R"(refresh failed: 201 {"expires_in":"3600","id_token":"[redacted]","project_id":"1234","refresh_token":"[redacted]","token_type":"Bearer","user_id":"uid-1"})"},
        {"numeric expiry",
         jsonReply(200, {{"id_token", "id-live"}, {"refresh_token", "rt-live"}, {"expires_in", 3600}}),
         R"(refresh failed: 200 {"expires_in":3600,"id_token":"[redacted]","refresh_token":"[redacted]"})"},
        {"server error",
         {503, "Service Unavailable", "text/plain"},
         "refresh failed: 503 Service Unavailable"},
        {"malformed JSON",
         {200, R"({"id_token":"id-live","refresh_tok)"},
         R"(refresh failed: 200 {"id_token":"[redacted]","refresh_tok)"},
    };
    for (const auto& c : cases) {
        server.reply(kRenewal, c.reply);
        EXPECT_EQ(authErrorOf(provider->refresh()), AuthError::network(QString::fromUtf8(c.text))) << c.name;
        // All rows share one provider and one store, so a write by any of them would show here
        // under its own name.
        EXPECT_EQ(signInItems(), before) << c.name;
    }
}

TEST_F(FirebaseAuthIntegration, CachedTokenRenewsAnExpiringTokenOrAnswersNothing) {
    // 30 s is below the sixty-second limit, so cachedToken() has to renew before it answers.
    storeSignIn(30s);
    server.reply(kRenewal, jsonReply(200, renewalReply("id-renewed", "rt-renewed")));
    const auto renewed = runTask(provider->cachedToken());
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->idToken, "id-renewed");
    EXPECT_EQ(renewed->userEmail, QStringLiteral("ada@example.com"));

    // A new provider, because the old one has the renewed token in memory and would answer with
    // that. The expiring sign-in is then stored again over the renewed one.
    makeProvider(unreachableEndpoints());
    storeSignIn(30s);
    EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt);  // no network: no token, not the old one
    // The failed renewal leaves the stored sign-in in place, so a later attempt can still use its
    // refresh token.
    EXPECT_EQ(storedItem(kIdTokenAccount), QStringLiteral("stored-id-token"));
}

TEST_F(FirebaseAuthIntegration, ARequestWithoutAConnectionFailsWithATransportError) {
    makeProvider(unreachableEndpoints());
    // Caught by hand because the test needs the TransportError itself, to check its bare reason;
    // what() would add the "transport: " prefix.
    try {
        runTask(provider->signInWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
        FAIL() << "signed in without a server";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.reason(), QStringLiteral("connection refused"));
        // The key travels in the address of the request, so an error text that quoted the address
        // would give it away.
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QStringLiteral("AIza")));
    }
}

TEST_F(FirebaseAuthIntegration, ARequestWithoutAnAnswerEndsAfterSixtySeconds) {
    server.hold(kPasswordSignIn);
    std::optional<std::string> failure;
    bool done = false;
    // Starts the sign-in without waiting for it, so the test can move the clock meanwhile. The
    // lambda captures nothing on purpose: its closure is gone at the end of this statement while
    // the coroutine is still suspended, so captures would dangle. The reference parameters refer
    // to objects that outlive it.
    [](FirebaseAuthProvider& provider, std::optional<std::string>& failure, bool& done) -> QCoro::Task<> {
        try {
            co_await provider.signInWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("pw"));
        } catch (const TransportError& error) {
            failure = error.what();
        }
        done = true;
    }(*provider, failure, done);
    // The clock may move only once the request is under way; this is known when the server has
    // recorded it, which it does before holding the reply.
    runUntil([&] { return server.requestCount(kPasswordSignIn) == 1; });
    clock.advance(59s);
    // Real time for the event loop, so that a timeout that fires too early has a chance to show
    // before the check.
    testing::runFor(50ms);
    EXPECT_FALSE(done);
    // Completes the sixty seconds: 59 s were not enough, the next one is.
    clock.advance(1s);
    runUntil([&] { return done; });
    EXPECT_EQ(failure, "transport: timed out");
}

TEST_F(FirebaseAuthIntegration, ARenewalThatEndsAfterSignOutWritesNothingBack) {
    storeSignIn(1h);
    server.reply(kRenewal, jsonReply(200, renewalReply("id-late", "rt-late")));
    server.hold(kRenewal);
    std::optional<AuthError> error;
    bool done = false;
    // Left running while the test signs out; as in the timeout test, it works through reference
    // parameters and captures nothing.
    [](FirebaseAuthProvider& provider, std::optional<AuthError>& error, bool& done) -> QCoro::Task<> {
        try {
            co_await provider.refresh();
        } catch (const AuthError& failure) {
            error = failure;
        }
        done = true;
    }(*provider, error, done);
    runUntil([&] { return server.requestCount(kRenewal) == 1; });

    // The order matters: the request has arrived and its reply is held, the sign-out completes,
    // and only then is the reply let go. It is a valid one, so nothing but the sign-out can make
    // the renewal fail.
    runTask(provider->signOut());
    server.release();
    runUntil([&] { return done; });

    // For a renewal the sign-out means that the token it was renewing is no longer valid; an
    // overtaken sign-in reports userCanceled instead.
    EXPECT_EQ(error, AuthError::invalidToken());
    // No items at all: the sign-out removed the old ones, and the late tokens were not written.
    EXPECT_EQ(store->itemCount(), 0u);
    EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt);
}

TEST_F(FirebaseAuthIntegration, ASignInThatEndsAfterSignOutStoresNothing) {
    server.reply(kPasswordSignIn, jsonReply(200, signInReply("id-late", "rt-late", "ada@example.com")));
    server.hold(kPasswordSignIn);
    std::optional<AuthError> error;
    bool done = false;
    [](FirebaseAuthProvider& provider, std::optional<AuthError>& error, bool& done) -> QCoro::Task<> {
        try {
            co_await provider.signInWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("pw"));
        } catch (const AuthError& failure) {
            error = failure;
        }
        done = true;
    }(*provider, error, done);
    runUntil([&] { return server.requestCount(kPasswordSignIn) == 1; });

    // Nobody is signed in yet, but signing out must still reach the attempt under way, or its
    // tokens would appear after the user has left.
    runTask(provider->signOut());
    server.release();
    runUntil([&] { return done; });

    // Taken as the user's own cancelling, not as a failure of the service.
    EXPECT_EQ(error, AuthError::userCanceled());
    EXPECT_EQ(store->itemCount(), 0u);
    EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt);
}

// Adds the browser step to the fixture. A Google sign-in passes three stations: the consent page
// in the fake browser, which returns a code; Google's token endpoint, which trades the code for
// Google's tokens; and signInWithIdp, which trades Google's ID token for the ones that are stored.
class GoogleSignInIntegration : public FirebaseAuthIntegration {
protected:
    void consentWithCode(const QString& code) {
        // The responder runs later, when the page is shown, so it keeps its own copy of the code.
        // It is given the page's address because the callback has to bring back the state from it.
        browser->setResponder([code](const QUrl& page, const QString&) {
            return FakeWebAuthSession::consent(page, kRedirect, code);
        });
    }
    // Scripts both exchanges that follow the consent. Google sends its lifetime as a number, 3599,
    // where the sign-in service sends a string. The token to expect in the end is "id-g", not
    // "google-id-token".
    void googleAnswers() {
        server.reply(kGoogleToken, jsonReply(200, {{"access_token", "ya29.access"},
                                                   {"expires_in", 3599},
                                                   {"scope", "openid email profile"},
                                                   {"token_type", "Bearer"},
                                                   {"id_token", "google-id-token"}}));
        server.reply(kIdpSignIn, jsonReply(200, signInReply("id-g", "rt-g", "ada@gmail.com")));
    }
};

TEST_F(GoogleSignInIntegration, ExchangesTheCodeWithItsVerifierAndSignsIn) {
    // A leftover from an earlier attempt. The trace must have ten lines beginning with this
    // sign-in's own first line, so this one has to be gone by then.
    testing::writeWholeFile(provider->trace().path(), "[2020-01-01T00:00:00Z] an earlier attempt\n");
    // "/", "+" and "=" check that the code survives both the callback address and the form body.
    consentWithCode(QStringLiteral("4/0Ab-code+/="));
    googleAnswers();

    const AuthToken token = runTask(provider->signInWithGoogle());

    EXPECT_EQ(token, (AuthToken{QStringLiteral("id-g"), QStringLiteral("rt-g"), wallNow + 3600s,
                                QStringLiteral("ada@gmail.com")}));
    ASSERT_EQ(browser->pagesShown().size(), 1u);
    const QUrlQuery page(browser->pagesShown()[0]);
    const auto exchange = server.requests(kGoogleToken);
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].contentType, "application/x-www-form-urlencoded");
    // The API key goes to the sign-in service only; Google's endpoint gets no query at all.
    EXPECT_EQ(exchange[0].query, "");
    const auto fields = formFields(exchange[0].body);
    // The count rules out any field beyond the five read below.
    EXPECT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields.at(QStringLiteral("code")), QStringLiteral("4/0Ab-code+/="));
    EXPECT_EQ(fields.at(QStringLiteral("client_id")), QStringLiteral("1234-abc.apps.googleusercontent.com"));
    EXPECT_EQ(fields.at(QStringLiteral("redirect_uri")), kRedirect);
    EXPECT_EQ(fields.at(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    // The verifier sent is the one whose challenge the consent page got.
    EXPECT_EQ(pkceS256Challenge(fields.at(QStringLiteral("code_verifier"))),
              page.queryItemValue(QStringLiteral("code_challenge")));

    const auto idp = server.requests(kIdpSignIn);
    ASSERT_EQ(idp.size(), 1u);
    EXPECT_EQ(idp[0].query, kEncodedKey);
    // postBody is a form string inside the JSON, so it is compared as one text.
    EXPECT_EQ(json::parse(idp[0].body), (json{{"postBody", "id_token=google-id-token&providerId=google.com"},
                                              {"requestUri", "http://localhost"},
                                              {"returnSecureToken", true},
                                              {"returnIdpCredential", false}}));
    EXPECT_EQ(storedItem(kEmailAccount), QStringLiteral("ada@gmail.com"));

    const QStringList lines = trace();
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0],
              "signInWithGoogle() begin; clientID=1234-abc.apps.googleusercontent.com "
              "reversedClientID=com.googleusercontent.apps.1234-abc");
    // Only the beginning is compared, because the query holds values made for this one sign-in,
    // such as the challenge.
    EXPECT_TRUE(lines[1].startsWith(address("/o/oauth2/v2/auth").prepend(QStringLiteral("authURL=")) + u'?'));
    // The callback is traced without its query, and the code it brought is mentioned only as "got
    // code".
    EXPECT_THAT(lines.mid(2), ElementsAre("ASWebAuth.start() = true", "ASWebAuth callback url=" + kRedirect,
                                          "got code", "google /token HTTP 200", "google token exchange OK",
                                          QStringLiteral("POST %1 \u2192 HTTP 200").arg(address(kIdpSignIn)),
                                          "firebase signInWithIdp OK",
                                          StartsWith("stored tokens; email=ada@gmail.com expiresAt=")));
}

TEST_F(GoogleSignInIntegration, AForeignStateOrARefusedConsentNeverReachesTheTokenEndpoint) {
    // Both exchanges would succeed if they were reached, so the count of zero below is due to the
    // check of the callback.
    googleAnswers();
    // A code with a wrong state, a refusal with neither, and a code with no state. The last shows
    // that a missing state counts as a mismatch and is not passed over.
    for (const QString& query : {QStringLiteral("?state=forged&code=C"),
                                 QStringLiteral("?error=access_denied"), QStringLiteral("?code=C")}) {
        browser->setResponder([query](const QUrl&, const QString&) {
            return WebAuthOutcome{QUrl(kRedirect + query), std::nullopt};
        });
        EXPECT_EQ(authErrorOf(provider->signInWithGoogle()),
                  AuthError::providerError(QStringLiteral("OAuth callback missing code or state mismatch")));
        // The rejected callback is traced without its query as well.
        EXPECT_EQ(trace().last(), "callback parse failed; URL=" + kRedirect);
    }
    EXPECT_EQ(server.requestCount(kGoogleToken), 0u);
    EXPECT_EQ(store->itemCount(), 0u);
}

TEST_F(GoogleSignInIntegration, CancellingLeavesTheEarlierSignInAlone) {
    storeSignIn(1h);
    const auto before = signInItems();
    browser->setResponder([](const QUrl&, const QString&) { return FakeWebAuthSession::userCancels(); });

    EXPECT_EQ(authErrorOf(provider->signInWithGoogle()), AuthError::userCanceled());
    EXPECT_EQ(signInItems(), before);
    EXPECT_EQ(trace().last(),
              "ASWebAuth ERROR com.pelm.app.WebAuthSession code=1 desc=The sign-in was cancelled.");

    // The stop is requested before the sign-in begins, and the browser would now give its consent,
    // so the cancelling can only come from the token.
    std::stop_source cancel;
    cancel.request_stop();
    consentWithCode(QStringLiteral("C"));
    EXPECT_EQ(authErrorOf(provider->signInWithGoogle(cancel.get_token())), AuthError::userCanceled());
}

TEST_F(GoogleSignInIntegration, ABrowserThatCannotStartIsAProviderError) {
    // The page is never shown in this case, so it must not look like the user's cancelling: the
    // error has its own text, for which AuthError has its own sentence.
    browser->refuseToStart(true);
    EXPECT_EQ(authErrorOf(provider->signInWithGoogle()),
              AuthError::providerError(QStringLiteral("ASWebAuthenticationSession.start() returned false")));
    EXPECT_EQ(trace().last(), "ASWebAuth.start() = false");
}

TEST_F(GoogleSignInIntegration, AnUnusableCodeExchangeIsANetworkErrorWithoutTokens) {
    consentWithCode(QStringLiteral("C"));
    // Here "error" is a plain string and not an object as in the sign-in service's replies. The
    // failure is reported with the status and the body.
    server.reply(kGoogleToken,
                 jsonReply(400, {{"error", "invalid_grant"}, {"error_description", "Bad Request"}}));
    EXPECT_EQ(
        authErrorOf(provider->signInWithGoogle()),
        AuthError::network(QStringLiteral(
            R"(google /token failed: 400 {"error":"invalid_grant","error_description":"Bad Request"})")));

    // A 200 with an ID token but without an access token is refused too, and the ID token is
    // blanked out in the error text.
    server.reply(kGoogleToken, jsonReply(200, {{"id_token", "google-id-token"}, {"expires_in", 3599}}));
    EXPECT_EQ(authErrorOf(provider->signInWithGoogle()),
              AuthError::network(QStringLiteral(
                  R"(google /token failed: 200 {"expires_in":3599,"id_token":"[redacted]"})")));
    EXPECT_EQ(server.requestCount(kIdpSignIn), 0u);
    EXPECT_EQ(store->itemCount(), 0u);
}

TEST_F(GoogleSignInIntegration, NoSecretReachesTheTraceOrTheLog) {
    // Created before the first request, so the messages of all three operations are captured.
    testing::LogCapture log;
    consentWithCode(QStringLiteral("auth-code-secret"));
    googleAnswers();
    runTask(provider->signInWithGoogle());
    // A 201 makes the renewal fail although the reply is full of tokens. That takes the path on
    // which the body is quoted in an error, where a leak is most likely.
    server.reply(kRenewal, jsonReply(201, renewalReply("renewed-id-secret", "renewed-rt-secret")));
    EXPECT_TRUE(authErrorOf(provider->refresh()));
    server.reply(kPasswordSignIn,
                 jsonReply(200, signInReply("email-id-secret", "email-rt-secret", std::nullopt)));
    runTask(provider->signInWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("password-secret")));

    const QString traced = QString::fromStdString(testing::readWholeFile(provider->trace().path()));
    QString logged;
    for (const auto& message : log.messages()) {
        logged += message.text + u'\n';
    }
    // Covers the code, the tokens from each reply, the password and the key. Of the key only its
    // beginning is searched for, since the rest would look different when escaped.
    for (const char* secret :
         {"auth-code-secret", "google-id-token", "ya29.access", "id-g", "rt-g", "renewed-id-secret",
          "renewed-rt-secret", "email-id-secret", "email-rt-secret", "password-secret", "AIzaTest"}) {
        EXPECT_FALSE(traced.contains(QString::fromLatin1(secret))) << secret << " in the trace";
        EXPECT_FALSE(logged.contains(QString::fromLatin1(secret))) << secret << " in the log";
    }
    // The verifier is not known in advance, so it is read from the request that the server
    // recorded.
    const QString verifier =
        formFields(server.requests(kGoogleToken).at(0).body).at(QStringLiteral("code_verifier"));
    EXPECT_FALSE(traced.contains(verifier));
}

}  // namespace
}  // namespace pelm
