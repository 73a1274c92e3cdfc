// What the injector's guards for rare cases cost in the common case, each beside the rare one, on a real X
// server and accessibility bus with the session's clipboard manager, into the desktop tests' target
// application (tests/inject) in a process of its own:
// (a) a paste the target took: the time to the text in its field, the time taking the clipboard anew takes,
//     and the requests the clipboard manager and others make of our clipboard per paste, with the
//     clipboard taken anew at the paste's end (as after a paste outside a terminal) and without (as after
//     a terminal's), beside the same span with no paste;
// (b) an accessibility insertion into a field that shows it at once: the time to the text in the field,
//     the time until the insertion is confirmed (read back), and one read-back on its own;
// (c) a text typed after a push-to-talk release (no key held as it is due) and after no key at all, beside
//     one due while the key is still held (the burst case: the typing waits for the keys to be still);
// (d) a paste given up (the target pastes nothing): what the target itself gets when it asks late, and how
//     long after the user acts it gets the user's clipboard;
// (e) judging the client that asks for a paste's text: the first request of another client in a paste,
//     and the same client again (judged anew at each request).
//
//   scripts/desktop-session build/bench/guards/guards_bench [runs]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <unistd.h>

#include "DesktopTarget.h"
#include "Percentiles.h"
#include "inject/FocusSnapshot.h"
#include "inject/InjectionStrategies.h"
#include "platform/linux/QtX11Display.h"
#include "platform/linux/X11ClientWindows.h"
#include "platform/linux/X11ClipboardRequestors.h"
#include "platform/linux/XcbConnection.h"

// Last: Xlib defines names that Qt's headers use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace {

using namespace pelm;
using bench::Target;
using bench::waitFor;
using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

const QString kText = QStringLiteral("the quick brown fox jumps over the lazy dog");

// Requests of our clipboard answered for clients other than a paste's target, as the owner logs them.
std::atomic<int> othersRequests{0};
QtMessageHandler defaultHandler = nullptr;

void countRequests(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category != nullptr && qstrcmp(context.category, "com.pelm.mac.ClipboardRequests") == 0) {
        if (message.contains(QStringLiteral("another client"))) {
            ++othersRequests;
        }
        return;
    }
    defaultHandler(type, context, message);
}

double millisSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

std::string figures(const std::vector<double>& values, const char* unit = "ms") {
    return bench::describePercentiles(values, {0.5, 0.99}, unit, 1);
}

// Runs `task` on the event loop to its end.
template <typename T>
std::optional<T> finish(QCoro::Task<T> task) {
    std::optional<T> result;
    bool done = false;
    [](QCoro::Task<T> task, std::optional<T>& result, bool& done) -> QCoro::Task<> {
        result = co_await std::move(task);
        done = true;
    }(std::move(task), result, done);
    waitFor([&] { return done; }, 60s);
    return result;
}

// Starts `strategy` on `text`; `done` is set once it ended, `failed` when it threw.
QCoro::Task<> injectAndFlag(const InjectionStrategy& strategy, QString text, FocusSnapshot snapshot,
                            bool& done, bool& failed) {
    try {
        co_await strategy.inject(std::move(text), std::move(snapshot), {});
    } catch (const std::exception&) {
        failed = true;
    }
    done = true;
}

// A key the user presses, through XTest on a connection of its own.
class UsersKey {
public:
    UsersKey() : display_(XOpenDisplay(nullptr)) {}
    ~UsersKey() {
        if (display_ != nullptr) {
            set(false);
            XCloseDisplay(display_);
        }
    }
    UsersKey(const UsersKey&) = delete;
    UsersKey& operator=(const UsersKey&) = delete;

    void set(bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_Alt_R), down ? True : False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

struct Bench {
    bench::InjectionPlatform& platform;
    Target& target;
    const FocusCapturer& capturer;
    int runs;

    bool clearField() {
        target.send(QStringLiteral("set text "));
        return waitFor([&] { return target.text.isEmpty(); });
    }

    // (a) Pastes `runs` times, ending each as `end`; counts the others' requests from the offer until two
    // seconds after the paste's target period.
    bool pastes(Clipboard::PasteEnd end, const char* name) {
        X11Clipboard& clipboard = platform.clipboard;
        std::vector<double> present;
        std::vector<double> requests;
        for (int run = 0; run < runs; ++run) {
            if (!clearField()) {
                return false;
            }
            const ClipboardContents saved = finish(clipboard.save()).value_or(ClipboardContents());
            const int before = othersRequests;
            QElapsedTimer timer;
            timer.start();
            clipboard.offerPaste(kText, target.pid, saved);
            // As the clipboard strategy does: only a request that answers this key is the target's paste.
            clipboard.pasteKeyGoesOut();
            finish(platform.keys.sendShortcut(EditShortcut::paste));
            if (!waitFor([&] { return clipboard.pasteGiven(); }, 5s)) {
                std::fprintf(stderr, "(a) the target did not ask for the text\n");
                return false;
            }
            clipboard.endPaste(end);
            if (!waitFor([&] { return target.text == kText; }, 10s)) {
                std::fprintf(stderr, "(a) the text never arrived\n");
                return false;
            }
            present.push_back(millisSince(timer));
            waitFor([] { return false; }, 2500ms);
            requests.push_back(othersRequests - before);
        }
        std::printf("(a) %-34s offer -> text present %s; others' requests per paste %s\n", name,
                    figures(present).c_str(), figures(requests, "").c_str());
        return true;
    }

    // (a) The same span with no paste at all: what the clipboard manager asks anyway.
    void quietSpan() {
        std::vector<double> requests;
        for (int run = 0; run < std::min(runs, 5); ++run) {
            const int before = othersRequests;
            waitFor([] { return false; }, 2500ms);
            requests.push_back(othersRequests - before);
        }
        std::printf("(a) %-34s others' requests %s\n",
                    "the same span, no paste:", figures(requests, "").c_str());
    }

    // (a) Taking the clipboard anew with what it holds, as at a paste's end.
    void takingAnew() {
        X11Clipboard& clipboard = platform.clipboard;
        clipboard.offerText(QStringLiteral("the user's own words"));
        const ClipboardContents saved = finish(clipboard.save()).value_or(ClipboardContents());
        std::vector<double> millis;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            clipboard.restore(saved);
            millis.push_back(millisSince(timer));
            waitFor([] { return false; }, 20ms);
        }
        std::printf("(a) taking the clipboard anew:            %s\n", figures(millis).c_str());
    }

    // (b) Accessibility insertions into the responsive field.
    bool insertions() {
        const AXInjectionStrategy strategy(platform.desktop());
        std::vector<double> present;
        std::vector<double> confirmed;
        for (int run = 0; run < runs; ++run) {
            if (!clearField()) {
                return false;
            }
            bool done = false;
            bool failed = false;
            QElapsedTimer timer;
            timer.start();
            injectAndFlag(strategy, kText, capturer.capture(), done, failed);
            if (!waitFor([&] { return target.text == kText; }, 10s)) {
                std::fprintf(stderr, "(b) the text never arrived\n");
                return false;
            }
            present.push_back(millisSince(timer));
            waitFor([&] { return done; }, 10s);
            if (failed) {
                std::fprintf(stderr, "(b) the insertion was not confirmed\n");
                return false;
            }
            confirmed.push_back(millisSince(timer));
        }
        std::printf("(b) insertion: start -> text present %s; start -> confirmed %s\n",
                    figures(present).c_str(), figures(confirmed).c_str());
        // One read-back on its own, as the confirmation asks it of a field that shows the text at once.
        const std::optional<AccessibleElement> element = capturer.capture().axElement();
        const QDBusConnection bus = accessibilityBus();
        std::vector<double> reads;
        for (int run = 0; element && bus.isConnected() && run < runs * 5; ++run) {
            QDBusMessage call = QDBusMessage::createMethodCall(element->service, element->path,
                                                               QStringLiteral("org.a11y.atspi.Text"),
                                                               QStringLiteral("GetText"));
            call << 0 << static_cast<int>(kText.size());
            QElapsedTimer timer;
            timer.start();
            const QDBusMessage reply = bus.call(call);
            reads.push_back(millisSince(timer));
            if (reply.type() != QDBusMessage::ReplyMessage) {
                std::fprintf(stderr, "(b) the read-back failed\n");
                return false;
            }
        }
        std::printf("(b) one read-back (GetText):               %s\n", figures(reads).c_str());
        return true;
    }

    static QDBusConnection accessibilityBus() {
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        return QDBusConnection::connectToBus(address.value(), QStringLiteral("guards-bench-a11y"));
    }

    // (c) A short text typed: due `dueAfterRelease` after a push-to-talk release (negative: while the key
    // is still held, released that long after the text is due; none: no key at all). Measured from the
    // release (or the start) to the text present.
    bool typings(std::optional<std::chrono::milliseconds> dueAfterRelease, const char* name) {
        const QString text = QStringLiteral("ok");
        const KeystrokesInjectionStrategy strategy(platform.desktop(), 200);
        UsersKey key;
        std::vector<double> millis;
        for (int run = 0; run < std::min(runs, 10); ++run) {
            if (!clearField()) {
                return false;
            }
            // Apart from the run before.
            waitFor([] { return false; }, 500ms);
            bool done = false;
            bool failed = false;
            QElapsedTimer timer;
            if (!dueAfterRelease) {
                timer.start();
                injectAndFlag(strategy, text, capturer.capture(), done, failed);
            } else if (*dueAfterRelease >= 0ms) {
                key.set(true);
                waitFor([] { return false; }, 300ms);
                key.set(false);
                timer.start();
                waitFor([] { return false; }, *dueAfterRelease);
                injectAndFlag(strategy, text, capturer.capture(), done, failed);
            } else {
                key.set(true);
                injectAndFlag(strategy, text, capturer.capture(), done, failed);
                waitFor([] { return false; }, -*dueAfterRelease);
                key.set(false);
                timer.start();
            }
            if (!waitFor([&] { return target.text == text; }, 10s)) {
                std::fprintf(stderr, "(c) the text never arrived\n");
                return false;
            }
            millis.push_back(millisSince(timer));
            waitFor([&] { return done; }, 10s);
        }
        std::printf("(c) %-44s %s\n", name, figures(millis).c_str());
        return true;
    }

    // (d) A paste given up (this process its target): what the target gets when it first asks some time
    // after, and how long after the user acts it gets the user's clipboard.
    bool givenUpGuard() {
        X11Clipboard& clipboard = platform.clipboard;
        const QByteArray users("the user's own words");
        clipboard.offerText(QString::fromLatin1(users));
        const ClipboardContents saved = finish(clipboard.save()).value_or(ClipboardContents());
        const auto giveUp = [&] {
            clipboard.offerPaste(kText, static_cast<std::int32_t>(::getpid()), saved);
            clipboard.pasteKeyGoesOut();
            clipboard.endPaste(Clipboard::PasteEnd::givenUp);
        };
        for (const std::chrono::milliseconds after : {1000ms, 2900ms, 3100ms}) {
            giveUp();
            waitFor([] { return false; }, after);
            const bool usersAgain = readAsTarget() == users;
            std::printf("(d) a given-up paste: the target's first request %4lld ms after gets %s\n",
                        static_cast<long long>(after.count()),
                        usersAgain ? "the user's clipboard" : "empty text");
        }
        std::vector<double> millis;
        for (int run = 0; run < std::min(runs, 3); ++run) {
            giveUp();
            readAsTarget();  // its late paste
            waitFor([] { return false; }, 50ms);
            QElapsedTimer timer;
            timer.start();
            // The user's key, as the keyboard tap records it (the local X server's clock is the monotonic
            // one).
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
            platform.userActions.record({DesktopTime{static_cast<std::uint32_t>(now.count())}, 0});
            if (!waitFor([&] { return readAsTarget() == users; }, 10s)) {
                std::fprintf(stderr, "(d) the target never got the user's clipboard back\n");
                return false;
            }
            millis.push_back(millisSince(timer));
        }
        std::printf("(d) once the user acts, the target gets the user's clipboard after %s\n",
                    figures(millis).c_str());
        return true;
    }

    // The clipboard's text, asked for on a connection of this process.
    static QByteArray readAsTarget() {
        xcb_connection_t* x = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(x) != 0) {
            xcb_disconnect(x);
            return {};
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        const xcb_window_t window = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const auto atom = [x](const char* name) {
            XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
                x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
            return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        };
        const xcb_atom_t clipboard = atom("CLIPBOARD");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        const xcb_atom_t property = atom("GUARDS_BENCH");
        xcb_convert_selection(x, window, clipboard, utf8, property, XCB_CURRENT_TIME);
        xcb_flush(x);
        QByteArray text;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 2000) {
            xcb_generic_event_t* event = xcb_poll_for_event(x);
            if (event == nullptr) {
                usleep(1000);
                continue;
            }
            const bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
            std::free(event);
            if (notify) {
                XcbReply<xcb_get_property_reply_t> value(xcb_get_property_reply(
                    x, xcb_get_property(x, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
                    nullptr));
                if (value) {
                    text = QByteArray(static_cast<const char*>(xcb_get_property_value(value.get())),
                                      xcb_get_property_value_length(value.get()));
                }
                break;
            }
        }
        xcb_disconnect(x);
        return text;
    }

    // (e) Judging requestors: a window of another client (this process's own connection) in a paste into
    // the target's window.
    bool judging() {
        xcb_connection_t* x = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        const xcb_window_t requestor = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, requestor, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(x);
        const std::optional<QtX11Display> x11 = qtX11Display();
        const xcb_window_t none = XCB_WINDOW_NONE;
        const xcb_window_t focused = x11 ? windowOf(*x11, target.pid).value_or(none) : none;
        std::vector<double> first;
        std::vector<double> again;
        std::vector<double> targets;
        for (int run = 0; run < runs * 5; ++run) {
            X11ClipboardRequestors requestors(x, focused, target.pid);
            QElapsedTimer timer;
            timer.start();
            const X11ClipboardRequestors::Party party = requestors.judge(requestor, true);
            first.push_back(millisSince(timer) * 1000);
            timer.restart();
            requestors.judge(requestor, true);
            again.push_back(millisSince(timer) * 1000);
            if (party != X11ClipboardRequestors::Party::other) {
                std::fprintf(stderr, "(e) another client was not told apart\n");
                xcb_disconnect(x);
                return false;
            }
            X11ClipboardRequestors fresh(x, focused, target.pid);
            timer.restart();
            fresh.judge(focused, true);
            targets.push_back(millisSince(timer) * 1000);
        }
        xcb_disconnect(x);
        std::printf("(e) judging another client: first request %s; again %s; the target's own window %s\n",
                    figures(first, "us").c_str(), figures(again, "us").c_str(),
                    figures(targets, "us").c_str());
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QLoggingCategory::setFilterRules(QStringLiteral(
        "*.debug=false\n*.info=false\n*.warning=false\ncom.pelm.mac.ClipboardRequests.debug=true"));
    defaultHandler = qInstallMessageHandler(countRequests);

    bench::InjectionPlatform platform;
    if (!platform.start()) {
        std::fprintf(stderr, "no accessibility bus: run inside scripts/desktop-session\n");
        return 1;
    }
    Target target(QStringLiteral(PELM_INJECT_TARGET));
    const FocusCapturer capturer(platform.windows, platform.accessibility);
    if (!bench::focusTextField(target, capturer)) {
        return 1;
    }
    Bench bench{platform, target, capturer, runs};
    std::printf("%d runs each\n", runs);
    platform.clipboard.offerText(QStringLiteral("the user's own words"));
    if (!bench.pastes(Clipboard::PasteEnd::taken, "taken anew at the end:") ||
        !bench.pastes(Clipboard::PasteEnd::takenByTerminal, "kept at the end:")) {
        return 1;
    }
    bench.quietSpan();
    bench.takingAnew();
    if (!bench.insertions()) {
        return 1;
    }
    if (!bench.typings(std::nullopt, "no key at all: start -> text") ||
        !bench.typings(50ms, "due 50 ms after a release: release -> text") ||
        !bench.typings(-300ms, "due while held, released 300 ms later: release -> text")) {
        return 1;
    }
    if (!bench.judging() || !bench.givenUpGuard()) {
        return 1;
    }
    return 0;
}
