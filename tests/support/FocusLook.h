#pragma once
// Whether the keyboard's focus can be seen on a control: the control drawn before and after it takes the
// focus must differ.

#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <QWidget>

namespace pelm::testing {

// Gives `control` the focus as Tab does (its window must be the active one) and says what keeps the
// focus from being seen there; empty when it is seen.
inline QString unseenFocus(QWidget& control) {
    if (control.hasFocus()) {
        return QStringLiteral("had the focus already");
    }
    const QImage unfocused = control.grab().toImage();
    control.setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    if (!control.hasFocus()) {
        return QStringLiteral("did not take the focus");
    }
    return control.grab().toImage() == unfocused ? QStringLiteral("looks the same with the focus")
                                                 : QString();
}

}  // namespace pelm::testing
