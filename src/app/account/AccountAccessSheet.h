#pragma once
// The sign-in sheet: e-mail and password (signing in or creating the account) or the browser sign-in
// with Google. Every window that needs an account opens it (the sign-in gate, the settings page, the
// onboarding's engine step), window-modal and new each time, so its fields start empty. It has no
// logic beyond its input checks: the controller signs in and reports failures in `authError`, which
// the sheet shows. It closes itself when the user becomes signed in while it shows, and can be closed
// at any time; a sign-in it started still finishes in the controller. While one runs its buttons are
// busy, not disabled, so the keyboard stays on the one used; the error is told to a screen reader about
// what it concerns (the e-mail or the password as the controller says, nothing for a fault of the service,
// or the Google button), and after an e-mail sign-in refused for what was typed the keyboard goes to that
// field from where the user sent the form (the button, or the password where Return was pressed).

#include <memory>

#include <QDialog>
#include <QPointer>
#include <QString>

#include "app/design/Sheet.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pelm {

class FieldMessage;
class UiController;

// The e-mail, without the white space around it, contains "@" and the password as typed has at least 6
// characters (user-perceived characters, so an emoji counts once).
bool credentialsAreValid(const QString& email, const QString& password);

class AccountAccessSheet : public QDialog {
    Q_OBJECT

public:
    // The references must outlive the sheet.
    explicit AccountAccessSheet(UiController& controller, QWidget* parent = nullptr);
    ~AccountAccessSheet() override;

    bool isSubmitting() const noexcept { return submitting_; }
    bool createsAccount() const noexcept { return createAccount_; }

    // The e-mail button and the password field's Return: nothing unless the credentials are valid and
    // no sign-in of this sheet runs.
    void submitEmail();
    // The Google button: nothing while a sign-in of this sheet runs; the fields are not consulted.
    void submitGoogle();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildDivider();
    QWidget* buildModePicker();
    QWidget* buildErrorLine();
    void setSubmitting(bool submitting);
    // A sign-in of this sheet answered: its buttons work again, and after an e-mail sign-in refused for a
    // field the keyboard goes from where the form was sent to that field, to be corrected.
    void finishSubmitting();
    // What the shown error is about: the Google button after its sign-in; else the field the failure is
    // about, or none for a fault of the service.
    QWidget* errorSubject() const;
    // Whether the answer to the e-mail sign-in running now, a refusal about `subject`, hands that field
    // the keyboard: it is still where the form was sent from, and that is not the field itself.
    bool keyboardGoesTo(const QWidget* subject) const;
    void refresh();

    UiController& controller_;
    bool createAccount_ = false;
    bool submitting_ = false;
    bool presented_ = false;
    bool lastWithGoogle_ = false;  // the last sign-in of this sheet was the browser's
    QPointer<QWidget> sentFrom_;   // the control that had the keyboard as the e-mail sign-in was sent

    QPushButton* google_ = nullptr;
    QButtonGroup* mode_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QWidget* error_ = nullptr;
    QLabel* errorText_ = nullptr;
    std::unique_ptr<FieldMessage> errorMessage_;
    QPushButton* submit_ = nullptr;
};

// Makes a new sign-in sheet over `parent` for `controller`: the one factory that the window root, the
// onboarding and the settings page all use.
SheetFactory accountAccessSheetFactory(UiController& controller);

}  // namespace pelm
