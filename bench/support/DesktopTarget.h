#pragma once
// What the benchmarks that put text into a real window share: the platform's X11 and AT-SPI backends as
// the injection strategies use them, and the desktop tests' target application (tests/inject) in a process
// of its own, with its pid once shown and the text of its "text" field as it reports it.

#include <chrono>
#include <cstdint>
#include <functional>

#include <QProcess>
#include <QString>

#include "core/Clock.h"
#include "inject/FocusSnapshot.h"
#include "inject/InjectionDesktop.h"
#include "platform/SynthesizedTyping.h"
#include "platform/UserActions.h"
#include "platform/linux/AtspiAccessibleText.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/XTestSyntheticKeys.h"

namespace pelm::bench {

// Runs the event loop until `condition` holds or `limit` passes; false on the time-out.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

class InjectionPlatform {
public:
    // Connects to the accessibility bus, running the event loop meanwhile; false without one.
    bool start();
    InjectionDesktop desktop() {
        return InjectionDesktop{
            SteadyClock::instance(), windows, accessibility, keys, clipboard, userActions};
    }

    SynthesizedTyping typing;
    UserActions userActions;  // no keyboard tap records into it: a bench records the user's actions it plays
    X11Clipboard clipboard{SteadyClock::instance(), &userActions};
    X11DesktopWindows windows;
    AtspiAccessibleText accessibility;
    XTestSyntheticKeys keys{SteadyClock::instance(), typing};
};

class Target {
public:
    explicit Target(const QString& program, const QStringList& arguments = {});
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // One of its commands ("focus text", "set text <text>").
    void send(const QString& command);

    std::int32_t pid = 0;  // 0 until it is shown
    QString text;          // its "text" field

private:
    QProcess process_;
};

// Waits until `target` shows, gives its "text" field the focus and waits until `capturer` describes that
// field with its text; false, said on stderr, when one of them does not happen.
bool focusTextField(Target& target, const FocusCapturer& capturer);

}  // namespace pelm::bench
