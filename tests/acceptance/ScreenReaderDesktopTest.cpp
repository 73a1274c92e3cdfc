// The screen-reader harness (support/ScreenReader.h) on the session's desktop: Orca starts beside another
// test's Orca, and what it speaks is heard, here a notification that appears in a window without the
// focus, as a status message of another program does.

#include <chrono>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>
#include <gtest/gtest.h>

#include "support/ScreenReader.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

QAccessibleInterface* notificationAccessible(const QString& key, QObject* object) {
    if (key != QLatin1String("QWidget") || object->objectName() != QLatin1String("notification")) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
}

TEST(ScreenReaderOnTheDesktop, TwoStartSideBySideAndEachHearsANotificationAppear) {
    testing::ScreenReader first;
    testing::ScreenReader second;  // Orca's launcher would refuse to start a second one
    ASSERT_TRUE(first.running());
    ASSERT_TRUE(second.running());

    QAccessible::installFactory(&notificationAccessible);
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.resize(300, 60);
    auto* notification = new QWidget(&window);
    notification->setObjectName(QStringLiteral("notification"));
    notification->setGeometry(0, 0, 300, 60);
    notification->hide();
    window.show();
    first.waitUntilQuiet(1s, 30s);
    first.forget();
    second.forget();

    notification->setAccessibleName(QStringLiteral("The harness speaks"));
    notification->show();
    EXPECT_TRUE(first.hears(QStringLiteral("The harness speaks"), 30s)) << first.transcript();
    EXPECT_TRUE(second.hears(QStringLiteral("The harness speaks"), 30s)) << second.transcript();
    QAccessible::removeFactory(&notificationAccessible);
}

}  // namespace
}  // namespace pelm
