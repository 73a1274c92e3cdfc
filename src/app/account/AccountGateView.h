#pragma once
// The sign-in gate: the page the window shows after the onboarding while nobody is signed in. It says
// that every engine needs an account and opens the sign-in sheet; the window root replaces it by the
// dashboard as soon as a sign-in succeeds.

#include <QDialog>
#include <QPointer>

#include "app/design/PageBackground.h"
#include "app/design/Sheet.h"

class QPushButton;

namespace pelm {

class AccountGateView : public PelmPageBackground {
    Q_OBJECT

public:
    // `signInSheet` makes the sheet that "Sign in to Pelm" opens window-modal; it is deleted when closed.
    explicit AccountGateView(SheetFactory signInSheet, QWidget* parent = nullptr);
    ~AccountGateView() override;

    bool showingSignIn() const noexcept { return !signInSheet_.isNull(); }
    QDialog* signInSheet() const noexcept { return signInSheet_; }
    QPushButton* signInButton() const noexcept { return signIn_; }

    void showSignIn();

private:
    SheetFactory makeSignInSheet_;
    QPointer<QDialog> signInSheet_;
    QPushButton* signIn_ = nullptr;
};

}  // namespace pelm
