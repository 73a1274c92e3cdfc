#pragma once
// Our own window's focused widget for the injection tests: a text field that takes what it is given while
// `takesText`, and has `selected` selected.

#include <QStringList>

#include "inject/OwnWindowText.h"

namespace pelm::testing {

struct FakeOwnWindowText final : OwnWindowText {
    bool takesText = true;
    int asked = 0;
    QStringList inserted;
    QString selected;

    bool insertIntoFocusedField(const QString& text) override {
        ++asked;
        if (takesText) {
            inserted.append(text);
        }
        return takesText;
    }

    QString selectedTextInFocusedField() const override { return selected; }
};

}  // namespace pelm::testing
