#include "app/design/SpokenNotification.h"

#include <QRect>
#include <QWidget>

#include "app/design/AccessibleRoles.h"

namespace pelm {

SpokenNotification::SpokenNotification(QWidget& host) : host_(host) {}

void SpokenNotification::say(const QString& text, const QRect& area) {
    withdraw();
    auto* notification = new QWidget(&host_);
    notification->setObjectName(QStringLiteral("spokenNotification"));
    // Clicks and drags go on reaching what lies under it.
    notification->setAttribute(Qt::WA_TransparentForMouseEvents);
    notification->setFocusPolicy(Qt::NoFocus);
    exposeAsNotification(*notification);
    notification->setAccessibleName(text);
    notification->setGeometry(area);
    notification->show();  // its appearance, now or when the host shows
    said_.emplace_back(notification);
    while (said_.size() > kTextsKept) {
        delete said_.front().data();
        said_.pop_front();
    }
}

void SpokenNotification::withdraw() {
    // Hidden but kept, its name unchanged, for a screen reader that has yet to read it.
    if (QWidget* current = said_.empty() ? nullptr : said_.back().data()) {
        current->hide();
    }
}

const QWidget* SpokenNotification::shown() const {
    const QWidget* current = said_.empty() ? nullptr : said_.back().data();
    return current != nullptr && !current->isHidden() ? current : nullptr;
}

}  // namespace pelm
