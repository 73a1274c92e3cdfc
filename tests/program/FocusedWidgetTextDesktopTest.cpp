// Our own window's focused field as a dictation's target on the session's X server, while another client
// grabs the keyboard (as our own push-to-talk key's grab does until its release is answered): the grab
// leaves the keyboard focus in our window, yet Qt counts the window inactive meanwhile; the field still
// takes the text. Once the focus is on another program's window, it takes none.

#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/program/FocusedWidgetText.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

// Another client of the X server, with a window of its own.
class OtherClient {
public:
    OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(connection_, window_);
        roundTrip();
    }
    ~OtherClient() { xcb_disconnect(connection_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    void grabKeyboard() {
        std::free(xcb_grab_keyboard_reply(connection_,
                                          xcb_grab_keyboard(connection_, 0, root_, XCB_CURRENT_TIME,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                          nullptr));
    }
    void takeFocus() {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
        roundTrip();
    }

private:
    void roundTrip() {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
};

struct FocusAway {
    const char* name;
    std::function<void(OtherClient&)> move;
    bool takesText;
};

void PrintTo(const FocusAway& away, std::ostream* out) {
    *out << away.name;
}

class OwnFieldWhileInactive : public ::testing::TestWithParam<FocusAway> {};

TEST_P(OwnFieldWhileInactive, TheFieldTakesTextOnlyWhileTheKeyboardFocusIsOurs) {
    testing::DesktopKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen()) << "no X display: run inside scripts/desktop-session";
    QWidget window;
    auto* field = new QLineEdit;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    window.show();
    runUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }, 10s);
    keyboard.focus(window.winId());
    field->setFocus();
    runUntil([&] { return QApplication::focusWidget() == field; }, 10s);

    OtherClient other;
    GetParam().move(other);
    // Qt gives up the window once no focus has come back for a moment.
    runUntil([] { return QApplication::activeWindow() == nullptr; }, 10s);

    EXPECT_EQ(FocusedWidgetText().insertIntoFocusedField(QStringLiteral("dictated")), GetParam().takesText);
    EXPECT_EQ(field->text(), GetParam().takesText ? QStringLiteral("dictated") : QString());
}

INSTANTIATE_TEST_SUITE_P(Desktop, OwnFieldWhileInactive,
                         ::testing::Values(FocusAway{"KeyboardGrabbed",
                                                     [](OtherClient& other) { other.grabKeyboard(); }, true},
                                           FocusAway{"FocusOnAnotherProgram",
                                                     [](OtherClient& other) { other.takeFocus(); }, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelm
