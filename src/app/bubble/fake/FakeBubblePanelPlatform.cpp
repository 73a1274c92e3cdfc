/*
 * Answers the workspace question for tests: a hidden panel is never on it.
 */
#include "app/bubble/fake/FakeBubblePanelPlatform.h"

#include <QWidget>

namespace pelm {

bool FakeBubblePanelPlatform::isOnActiveWorkspace(const QWidget& panel) {
    return onActiveWorkspace_ && panel.isVisible();
}

}  // namespace pelm
