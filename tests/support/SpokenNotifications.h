#pragma once
// The notification a SpokenNotification inside a widget shows now: each text it says is an object of its
// own, and the ones said before stay, hidden, for a screen reader that comes to them late.

#include <QString>
#include <QWidget>

namespace pelm::testing {

// The notification shown now inside `host`; none while nothing is said.
inline QWidget* shownNotification(const QWidget& host) {
    const auto said = host.findChildren<QWidget*>(QStringLiteral("spokenNotification"));
    for (auto it = said.rbegin(); it != said.rend(); ++it) {
        if (!(*it)->isHidden()) {
            return *it;
        }
    }
    return nullptr;
}

}  // namespace pelm::testing
