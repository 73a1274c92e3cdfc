#include "app/design/SpokenNotification.h"

#include <QAccessible>
#include <QRect>
#include <QWidget>

#include "app/design/AccessibleRoles.h"

namespace pelm {

SpokenNotification::SpokenNotification(QWidget& host) : notification_(*new QWidget(&host)) {
    notification_.setObjectName(QStringLiteral("spokenNotification"));
    // Clicks and drags go on reaching what lies under it.
    notification_.setAttribute(Qt::WA_TransparentForMouseEvents);
    notification_.setFocusPolicy(Qt::NoFocus);
    notification_.hide();
    exposeAsNotification(notification_);
}

void SpokenNotification::say(const QString& text, const QRect& area) {
    notification_.setGeometry(area);
    notification_.setAccessibleName(text);
    if (notification_.isHidden()) {
        notification_.show();  // its appearance, now or when the host shows
    } else if (notification_.isVisible()) {
        // On screen already: Qt's bridge sends this as the "showing" state set again.
        QAccessibleEvent appeared(&notification_, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&appeared);
    }
}

void SpokenNotification::withdraw() {
    notification_.hide();
    notification_.setAccessibleName(QString());
}

}  // namespace pelm
