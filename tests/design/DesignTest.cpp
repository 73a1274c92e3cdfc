/*
 * Checks the design layer by what comes out of it: painted pixels, log lines, and the objects that
 * assistive tools query. Page and icon tests render into an image and compare colours with the
 * theme or the requested colour, the page under a dark application palette. The launch tests start
 * coroutines tied to a guard object and look at what ran, survived a suspension or was logged. Log
 * captures are set up before the call under test, and the widget tests need a running
 * QApplication.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <QAccessible>
#include <QApplication>
#include <QCoroTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/design/AccessibleRoles.h"
#include "app/design/Launch.h"
#include "app/design/LightLook.h"
#include "app/design/Motion.h"
#include "app/design/PageBackground.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"
#include "support/DarkPalette.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

// Compares red, green and blue one by one and ignores alpha. The default tolerance of 1 absorbs
// rounding to 8 bits.
bool near(QColor actual, QColor expected, int tolerance = 1) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// A dark desktop theme, as a GTK or KDE platform theme would hand Qt.
class DarkDesktop : public ::testing::Test {
private:
    testing::DarkApplicationPalette dark_;
};

TEST_F(DarkDesktop, PageAndTextKeepTheLightTokens) {
    QWidget window;
    applyLightLook(&window);
    auto* layout = new QVBoxLayout(&window);
    // Without margins the page reaches the window's corners, where the pixels are read.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new PelmPageBackground;
    auto* label = new QLabel(QStringLiteral("Pelm"), page);
    layout->addWidget(page);
    window.resize(200, 100);

    const QImage pixels = window.grab().toImage();
    EXPECT_TRUE(near(pixels.pixelColor(0, 0), PelmTheme::background()))
        << pixels.pixelColor(0, 0).name().toStdString();
    // The far corner: `elevated` at 92 % over the light window colour, never over the dark one.
    QColor end = PelmTheme::elevated();
    const QColor under = PelmTheme::background();
    // The mix tells the two backdrops apart: a channel of 250 over 240 gives 0.92 * 250 + 0.08 *
    // 240 = 249.2, but over a dark 30 it gives 232.4, far outside the tolerance.
    const QColor expectedEnd = QColor::fromRgbF(0.92f * end.redF() + 0.08f * under.redF(),
                                                0.92f * end.greenF() + 0.08f * under.greenF(),
                                                0.92f * end.blueF() + 0.08f * under.blueF());
    EXPECT_TRUE(near(pixels.pixelColor(199, 99), expectedEnd, 2))
        << pixels.pixelColor(199, 99).name().toStdString();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), PelmTheme::textPrimary());
}

TEST(SymbolIcons, EveryNameTheBubbleAndTrayUseIsBundledAndDrawsInTheGivenColour) {
    const QColor violet = QColor::fromRgbF(0.72f, 0.55f, 1.0f);
    for (const char* name :
         {"globe", "exclamationmark.triangle.fill", "circle", "circle.fill", "checkmark", "waveform.circle",
          "waveform.circle.fill", "hourglass.circle.fill", "exclamationmark.circle.fill"}) {
        SCOPED_TRACE(name);
        const QIcon icon = symbolIcon(QString::fromLatin1(name), violet);
        ASSERT_FALSE(icon.isNull());
        const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        int inked = 0;
        bool onlyViolet = true;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Partly transparent pixels at the smoothed edges are left out, since their colour
                // can be off by rounding.
                if (pixel.alpha() == 255) {
                    ++inked;
                    onlyViolet = onlyViolet && near(pixel, violet);
                }
            }
        }
        // An icon that drew nothing would leave onlyViolet true, so a minimum of opaque pixels is
        // required too.
        EXPECT_GT(inked, 20);
        EXPECT_TRUE(onlyViolet);
    }
}

TEST(SymbolIcons, AnUnknownNameGivesAnEmptyIconAndAWarning) {
    testing::LogCapture log;
    EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol"), Qt::black).isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("com.pelm.app.Symbols"), QStringLiteral("no.such.symbol")));
}

TEST(ReducedMotion, TheEnvironmentOverridesTheDesktop) {
    qputenv("PELM_REDUCE_MOTION", "1");
    EXPECT_TRUE(reducedMotion());
    EXPECT_EQ(animationDuration(200), 0);
    // "0" is an answer of its own and not the same as unset: it forces motion on even where the
    // desktop reduces it. The changed result also means the variable is read again on later calls.
    qputenv("PELM_REDUCE_MOTION", "0");
    EXPECT_FALSE(reducedMotion());
    EXPECT_EQ(animationDuration(200), 200);
    // The environment belongs to the whole process, so the override must not reach later tests.
    qunsetenv("PELM_REDUCE_MOTION");
}

TEST(Launch, TheWorkKeepsItsCapturesAcrossASuspension) {
    QObject guard;
    auto seen = std::make_shared<std::string>();
    {
        std::string text = "kept after the launcher returned";
        // A coroutine lambda's captures live in the closure object, not in the coroutine frame.
        // This temporary closure is gone once the statement ends, while the body still waits for
        // the timer, so launch() has to keep a closure alive until the work is done.
        launch(&guard, [text, seen]() -> QCoro::Task<> {
            QTimer timer;
            timer.start(10ms);
            co_await timer;
            *seen = text;
        });
    }
    testing::runUntil([&] { return !seen->empty(); });
    EXPECT_EQ(*seen, "kept after the launcher returned");
}

TEST(Launch, NothingStartsForAGoneGuardAndAFailureIsOnlyLogged) {
    bool ran = false;
    {
        auto guard = std::make_unique<QObject>();
        // The QPointer turns null when the guard is destroyed, so launch() receives a null guard.
        QPointer<QObject> gone(guard.get());
        guard.reset();
        launch(gone.data(), [&ran]() -> QCoro::Task<> {
            ran = true;
            co_return;
        });
    }
    EXPECT_FALSE(ran);

    testing::LogCapture log;
    QObject guard;
    launch(&guard, []() -> QCoro::Task<> {
        // The co_return after the throw is not reached, but it makes the lambda a coroutine, so
        // the exception ends up in the task and is not thrown by the call itself.
        throw std::runtime_error("the operation broke");
        co_return;
    });
    EXPECT_TRUE(log.contains(QStringLiteral("com.pelm.app.Screens"), QStringLiteral("the operation broke")));
}

// An option that its owner checks: a click asks, the check answers.
class OwnerCheckedOption : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // Qt calls this on a click, and its default flips a checkable button. Left empty, a click
    // still emits clicked() but the check stays as it was.
    void nextCheckState() override {}
};

TEST(AccessibleRoles, AChoiceIsARadioButtonWhoseToggleClicksAndWhoseCheckIsTheButtons) {
    QWidget group;
    group.setAccessibleName(QStringLiteral("Speed"));
    exposeAsGroup(group);
    OwnerCheckedOption option(QStringLiteral("Quick"), &group);  // the text already made Qt's object
    option.setCheckable(true);
    exposeAsRadioButton(option);
    int clicks = 0;
    QObject::connect(&option, &QPushButton::clicked, [&clicks] { ++clicks; });

    QAccessibleInterface* groupObject = QAccessible::queryAccessibleInterface(&group);
    EXPECT_EQ(groupObject->role(), QAccessible::Grouping);
    EXPECT_EQ(groupObject->text(QAccessible::Name), QStringLiteral("Speed"));
    QAccessibleInterface* object = QAccessible::queryAccessibleInterface(&option);
    EXPECT_EQ(object->role(), QAccessible::RadioButton);
    EXPECT_EQ(object->text(QAccessible::Name), QStringLiteral("Quick"));
    EXPECT_FALSE(object->state().checked);

    QAccessibleActionInterface* actions = object->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(object->state().checked) << "the owner has not checked it";
    // setChecked() does not go through nextCheckState(), so the owner can still set the check.
    option.setChecked(true);
    EXPECT_TRUE(object->state().checked);

    option.setEnabled(false);
    EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    // A client may hold on to the action from before, so calling it on the disabled option must
    // not click either.
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace pelm
