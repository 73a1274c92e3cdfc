// The browser sign-in's Linux pieces: registering the redirect's URL scheme, the attempt that waits for
// the redirect, and the local socket that brings it from a second process.
#include <atomic>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include "core/Clock.h"
#include "platform/linux/BrowserWebAuthSession.h"
#include "platform/linux/RedirectChannel.h"
#include "platform/linux/SchemeHandlerEntry.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::runUntil;

// Follows a browser sign-in's redirect back into the program. A desktop entry and a
// default-application line tie the URL scheme to the executable, forwardRedirect sends the URL
// over a local socket, and RedirectListener emits it as a signal that ends the waiting session
// attempt. Files and sockets live in temporary folders, the clock is moved by hand, and callbacks
// stand in for registration and for opening the page. Forwarding blocks its thread, so those tests
// keep the listener's event loop running on another one.
const QString kScheme = QStringLiteral("com.googleusercontent.apps.1234-abc");

// A file that cannot be opened gives an empty string, so callers cannot tell it from an empty
// file.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// ASSERT_TRUE leaves only this function, which must return void for that. The calling test carries
// on after a failure here.
void writeText(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

TEST(SchemeHandlerEntry, AcceptsOnlyUrlSchemesOfRfc3986) {
    for (const char* valid : {"com.googleusercontent.apps.1234-abc", "a", "x+y-z.0"}) {
        EXPECT_TRUE(isValidUrlScheme(QString::fromLatin1(valid))) << valid;
    }
    // The scheme is written into a desktop entry, where the line break in the third case would
    // start an Exec line of its own.
    for (const char* invalid : {"", "1abc", "com.app\nExec=evil", "a b", "a:b", "a/b", "sch\xc3\xa9me"}) {
        EXPECT_FALSE(isValidUrlScheme(QString::fromUtf8(invalid))) << invalid;
    }
}

TEST(SchemeHandlerEntry, NamesTheSchemeAndQuotesTheProgram) {
    EXPECT_EQ(schemeHandlerDesktopEntry(QStringLiteral("/opt/pelm/bin/pelm"), kScheme),
              QStringLiteral(
                  "[Desktop Entry]\nType=Application\nName=Pelm\nIcon=com.pelm.app\nCategories=Utility;\n"
                  "Exec=\"/opt/pelm/bin/pelm\" %u\nTerminal=false\n"
                  "MimeType=x-scheme-handler/com.googleusercontent.apps.1234-abc;\n"));
    // Reserved characters survive both the Exec quoting and the desktop entry's own escapes.
    const QString entry =
        schemeHandlerDesktopEntry(QStringLiteral("/home/a b/$HOME/\"q\"/100%/x\\y`z"), kScheme);
    // Two layers of escaping add up. Exec quoting puts a backslash before the dollar sign, the
    // quote, the backtick and the backslash, and the desktop entry then doubles every backslash.
    // So $ becomes \$ and then \\$, while a single backslash ends up as four. The percent sign is
    // doubled because Exec uses it for field codes such as %u.
    EXPECT_THAT(entry.toStdString(),
                ::testing::HasSubstr(R"(Exec="/home/a b/\\$HOME/\\"q\\"/100%%/x\\\\y\\`z" %u)"));
    // A line break in the program's path would add a line to the entry, so the answer is an empty
    // text, as for an invalid scheme.
    EXPECT_TRUE(
        schemeHandlerDesktopEntry(QStringLiteral("/bin/pelm\nMimeType=text/html"), kScheme).isEmpty());
    EXPECT_TRUE(
        schemeHandlerDesktopEntry(QStringLiteral("/bin/pelm"), QStringLiteral("bad scheme")).isEmpty());
}

TEST(SchemeHandlerEntry, SetsTheDefaultHandlerAndKeepsEveryOtherLine) {
    const QString mimeType = QStringLiteral("x-scheme-handler/") + kScheme;
    EXPECT_EQ(withDefaultApplication(QString(), mimeType, QStringLiteral("com.pelm.app.desktop")),
              QStringLiteral("[Default Applications]\nx-scheme-handler/com.googleusercontent.apps.1234-abc="
                             "com.pelm.app.desktop\n"));

    // The scheme already has a handler here. Its value must be replaced in place, with no second
    // line for the same type, and the comment, blank lines and other sections must stay as they
    // were.
    const QString existing =
        QStringLiteral(
            "# mine\n[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
            "x-scheme-handler/https=firefox.desktop\n%1=old.desktop\n\n[Removed Associations]\n")
            .arg(mimeType);
    EXPECT_EQ(
        withDefaultApplication(existing, mimeType, QStringLiteral("com.pelm.app.desktop")),
        QStringLiteral("# mine\n[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                       "x-scheme-handler/https=firefox.desktop\n%1=com.pelm.app.desktop\n\n"
                       "[Removed Associations]\n")
            .arg(mimeType));

    // Without an existing line, the new one goes after the last entry of its section and before
    // the blank line. At the end of the file it would fall under Added Associations and set no
    // default.
    const QString withoutOurs = QStringLiteral(
        "[Default Applications]\nx-scheme-handler/https=firefox.desktop\n\n"
        "[Added Associations]\ntext/plain=editor.desktop;\n");
    EXPECT_EQ(withDefaultApplication(withoutOurs, mimeType, QStringLiteral("com.pelm.app.desktop")),
              QStringLiteral("[Default Applications]\nx-scheme-handler/https=firefox.desktop\n"
                             "%1=com.pelm.app.desktop\n\n[Added Associations]\ntext/plain=editor.desktop;\n")
                  .arg(mimeType));
}

TEST(SchemeHandlerEntry, RegistersInTheGivenFoldersAndNeverLosesAnUnreadableList) {
    QTemporaryDir folder;
    SchemeHandlerRegistration registration;
    registration.executable = QStringLiteral("/opt/pelm/bin/pelm");
    registration.applicationsFolder = folder.filePath(QStringLiteral("data/applications"));
    registration.mimeAppsFile = folder.filePath(QStringLiteral("config/mimeapps.list"));
    writeText(registration.mimeAppsFile,
              QStringLiteral("[Default Applications]\ntext/html=browser.desktop\n"));

    ASSERT_TRUE(registerSchemeHandler(registration, kScheme));
    EXPECT_EQ(readText(registration.applicationsFolder + QStringLiteral("/com.pelm.app.desktop")),
              schemeHandlerDesktopEntry(registration.executable, kScheme));
    EXPECT_EQ(readText(registration.mimeAppsFile),
              QStringLiteral("[Default Applications]\ntext/html=browser.desktop\n"
                             "x-scheme-handler/com.googleusercontent.apps.1234-abc=com.pelm.app.desktop\n"));
    EXPECT_FALSE(registerSchemeHandler(registration, QStringLiteral("no scheme")));

    if (::geteuid() != 0) {  // root reads every file
        // The list can now be written but not read. Code that took the failed read for an empty
        // list would overwrite the user's other choices, so registration has to fail.
        QFile::setPermissions(registration.mimeAppsFile, QFileDevice::WriteOwner);
        EXPECT_FALSE(registerSchemeHandler(registration, QStringLiteral("other.scheme")));
        // Read access must come back before the check: readText gives an empty string for an
        // unreadable file, and the expectation would then pass whatever the file held.
        QFile::setPermissions(registration.mimeAppsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_FALSE(readText(registration.mimeAppsFile).contains(QStringLiteral("other.scheme")));
    }
}

// A listener on a private socket, and a browser session over it that opens nothing.
class BrowserSessionTest : public ::testing::Test {
protected:
    // The listener has to be listening before a test starts a session, because start refuses to
    // work over an idle one.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_EQ(listener.listen(), RedirectListener::ListenResult::listening);
    }

    // The callbacks record their argument and then return a flag, so a test sees both what was
    // asked for and how start reacts to a refusal. The flags are read when a callback runs, not
    // when the options are built. The callbacks capture this, so a session must not outlive the
    // fixture.
    BrowserWebAuthOptions options() {
        BrowserWebAuthOptions options;
        options.timeLimit = 10min;
        options.registerScheme = [this](const QString& scheme) {
            registered.append(scheme);
            return registrationWorks;
        };
        options.openPage = [this](const QUrl& page) {
            opened.append(page);
            return browserOpens;
        };
        return options;
    }

    QTemporaryDir folder;
    // Must stay below folder: members are initialised in declaration order, and this one takes its
    // path from there. It is also destroyed first, before the folder is removed.
    RedirectListener listener{folder.filePath(QStringLiteral("redirect"))};
    ManualClock clock;
    QStringList registered;
    QList<QUrl> opened;
    bool registrationWorks = true;
    bool browserOpens = true;
    const QUrl page{QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth?state=S")};
    const QUrl redirect{kScheme + QStringLiteral(":/oauthredirect?state=S&code=C")};
};

TEST_F(BrowserSessionTest, RegistersTheSchemeOpensThePageAndAnswersTheRedirect) {
    BrowserWebAuthSession session(listener, clock, options());
    auto attempt = session.start(page, kScheme);
    ASSERT_TRUE(attempt);
    EXPECT_EQ(registered, QStringList{kScheme});
    EXPECT_EQ(opened, QList<QUrl>{page});

    // The state matches but the scheme does not, so this URL must be ignored and the attempt must
    // go on waiting. Both signals come before completion is called, so the attempt has to keep its
    // answer until it is asked for.
    emit listener.redirectReceived(QUrl(QStringLiteral("https://example.com/?state=S&code=other")));
    emit listener.redirectReceived(redirect);
    const WebAuthOutcome outcome = runTask(attempt->completion({}));
    EXPECT_EQ(outcome.callback, redirect);
    EXPECT_FALSE(outcome.error);
}

TEST_F(BrowserSessionTest, CancelTimeLimitAndANewerAttemptEndItAsCancelled) {
    BrowserWebAuthSession session(listener, clock, options());

    std::stop_source cancel;
    auto cancelled = session.start(page, kScheme);
    // The stop comes before anyone waits on completion, so a token that is already stopped must
    // end the attempt as well.
    cancel.request_stop();
    const WebAuthOutcome byUser = runTask(cancelled->completion(cancel.get_token()));
    ASSERT_TRUE(byUser.error);
    EXPECT_EQ(byUser.error->code, kWebAuthCanceledCode);
    EXPECT_EQ(byUser.error->domain, QLatin1String(kWebAuthErrorDomain));
    EXPECT_EQ(byUser.error->description, QStringLiteral("The sign-in was cancelled."));

    auto timed = session.start(page, kScheme);
    bool timedDone = false;
    WebAuthOutcome byClock;
    // The attempt must already be waiting when the clock moves, so this coroutine is started and
    // not awaited; QCoro tasks run at once up to their first suspension. The lambda is a temporary
    // that is gone by the time the coroutine resumes, so it takes references as parameters and
    // captures nothing.
    [](WebAuthSession::Attempt& attempt, WebAuthOutcome& out, bool& done) -> QCoro::Task<> {
        out = co_await attempt.completion({});
        done = true;
    }(*timed, byClock, timedDone);
    // One second short of the ten-minute limit nothing may end; the next second reaches it
    // exactly. A timeout has the same code as a cancel by the user, and only the description
    // differs.
    clock.advance(10min - 1s);
    EXPECT_FALSE(timedDone);
    clock.advance(1s);
    runUntil([&] { return timedDone; });
    ASSERT_TRUE(byClock.error);
    EXPECT_EQ(byClock.error->code, kWebAuthCanceledCode);
    EXPECT_EQ(byClock.error->description, QStringLiteral("The sign-in timed out."));

    auto older = session.start(page, kScheme);
    // Starting a second attempt ends the first as cancelled, so the redirect that follows goes to
    // the newer one.
    auto newer = session.start(page, kScheme);
    const WebAuthOutcome replaced = runTask(older->completion({}));
    ASSERT_TRUE(replaced.error);
    EXPECT_EQ(replaced.error->code, kWebAuthCanceledCode);
    emit listener.redirectReceived(redirect);
    EXPECT_EQ(runTask(newer->completion({})).callback, redirect);
}

TEST_F(BrowserSessionTest, DoesNotStartWithoutListenerRegistrationOrBrowser) {
    registrationWorks = false;
    EXPECT_FALSE(BrowserWebAuthSession(listener, clock, options()).start(page, kScheme));
    // Registration comes before the page: without a handler for the scheme, the browser could not
    // bring the redirect back.
    EXPECT_TRUE(opened.isEmpty());

    registrationWorks = true;
    browserOpens = false;
    EXPECT_FALSE(BrowserWebAuthSession(listener, clock, options()).start(page, kScheme));

    browserOpens = true;
    // This listener never calls listen, so no redirect could reach the attempt and start has to
    // refuse.
    RedirectListener idle(folder.filePath(QStringLiteral("idle")));
    EXPECT_FALSE(BrowserWebAuthSession(idle, clock, options()).start(page, kScheme));
}

// Forwarding blocks, so it runs on a thread of its own while this one serves the listener.
ForwardResult forwardFromAnotherThread(const QUrl& url, const QString& socketPath) {
    // The sender thread writes both values while this thread polls, hence the atomics. done is set
    // after result, so once it reads true the result is final.
    std::atomic<ForwardResult> result = ForwardResult::failed;
    std::atomic<bool> done = false;
    std::thread sender([&] {
        result = forwardRedirect(url, socketPath, 10s);
        done = true;
    });
    // The wait is longer than the forwarder's own 10 seconds, so a forward that times out can
    // still report its result.
    runUntil([&] { return done.load(); }, 15s);
    sender.join();
    return result;
}

TEST(RedirectChannel, HandsTheUrlToTheListenerOfTheSameUser) {
    QTemporaryDir folder;
    RedirectListener listener(folder.filePath(QStringLiteral("redirect")));
    ASSERT_EQ(listener.listen(), RedirectListener::ListenResult::listening);
    // Masking with the two permission bits for others must leave nothing, so other accounts can
    // neither read nor write the socket file.
    EXPECT_EQ(
        QFileInfo(listener.socketPath()).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
        QFileDevice::Permissions());
    QList<QUrl> received;
    QObject::connect(&listener, &RedirectListener::redirectReceived,
                     [&](const QUrl& url) { received.append(url); });

    // An encoded plus, a slash and a space are in the URL, so equality shows that it crosses the
    // socket without being decoded or cut.
    const QUrl url(kScheme + QStringLiteral(":/oauthredirect?state=S%2B1&code=4/0A b"));
    EXPECT_EQ(forwardFromAnotherThread(url, listener.socketPath()), ForwardResult::delivered);
    runUntil([&] { return !received.isEmpty(); });
    EXPECT_EQ(received, QList<QUrl>{url});
}

TEST(RedirectChannel, RefusesAProcessOfAnotherUser) {
    QTemporaryDir folder;
    // The second argument is the user id the listener accepts. One above the current id makes this
    // process the foreign user, so the test needs no second account.
    RedirectListener listener(folder.filePath(QStringLiteral("redirect")), ::geteuid() + 1);
    ASSERT_EQ(listener.listen(), RedirectListener::ListenResult::listening);
    bool received = false;
    QObject::connect(&listener, &RedirectListener::redirectReceived, [&] { received = true; });

    EXPECT_EQ(forwardFromAnotherThread(QUrl(kScheme + QStringLiteral(":/x?code=C")), listener.socketPath()),
              ForwardResult::failed);
    // A signal that should not come cannot be waited for, so the event loop runs a little longer
    // to let a late one show up.
    testing::runFor(100ms);
    EXPECT_FALSE(received);
}

TEST(RedirectChannel, KnowsWhenNobodyListensAndWhenAnotherProcessDoes) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("redirect"));
    // With no socket at all the answer is noListener, which differs from the failed result of a
    // listener that refuses.
    EXPECT_EQ(forwardRedirect(QUrl(QStringLiteral("a:/b")), path, 2s), ForwardResult::noListener);

    RedirectListener first(path);
    ASSERT_EQ(first.listen(), RedirectListener::ListenResult::listening);
    RedirectListener second(path);
    // The second listener must notice that the first one answers and leave its socket alone, so
    // the first goes on listening.
    EXPECT_EQ(second.listen(), RedirectListener::ListenResult::alreadyRunning);
    EXPECT_TRUE(first.isListening());
}

TEST(RedirectChannel, TakesOverASocketLeftByAProcessThatHasGone) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("redirect"));
    writeText(path, QString());  // stands in for a socket file nobody listens on
    RedirectListener listener(path);
    // The path is taken by a file, but nobody answers there, so listen must clear it away and not
    // report alreadyRunning.
    EXPECT_EQ(listener.listen(), RedirectListener::ListenResult::listening);
}

TEST(RedirectChannel, DropsAnOversizedOrInvalidRequest) {
    QTemporaryDir folder;
    RedirectListener listener(folder.filePath(QStringLiteral("redirect")));
    ASSERT_EQ(listener.listen(), RedirectListener::ListenResult::listening);
    bool received = false;
    QObject::connect(&listener, &RedirectListener::redirectReceived, [&] { received = true; });

    for (const QByteArray& request : {QByteArray(20000, 'a') + '\n', QByteArrayLiteral("not a url\n")}) {
        QLocalSocket client;
        client.connectToServer(listener.socketPath());
        ASSERT_TRUE(client.waitForConnected(2000));
        client.write(request);
        client.flush();
        // Waits until the listener has closed the connection. Reading earlier would find nothing
        // simply because no answer had arrived yet, so the empty read below would prove nothing.
        runUntil([&] { return client.state() == QLocalSocket::UnconnectedState; });
        EXPECT_TRUE(client.readAll().isEmpty());
    }
    EXPECT_FALSE(received);
}

}  // namespace
}  // namespace pelm
