/*
 * Builds both faces of the account group, one for a signed-in user and one for a signed-out one,
 * and lets refresh show one of them at a time. Sign Out starts a coroutine on the controller, and
 * Sign In asks the settings actions to open the sign-in; neither handler touches the widgets. The
 * view changes when the controller's signals reach refresh.
 */
#include "app/settings/AccountSection.h"

#include <QHBoxLayout>

#include "app/controller/UiController.h"
#include "app/design/Launch.h"
#include "app/design/PelmTheme.h"
#include "app/settings/SettingsActions.h"
#include "app/settings/SettingsWidgets.h"

namespace pelm {

AccountSection::AccountSection(UiController& controller, SettingsActions& actions, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    SettingsGroup* group = SettingsGroup::fill(this, QStringLiteral("Account"));

    signedIn_ = new QWidget(this);
    auto* inLayout = new QVBoxLayout(signedIn_);
    inLayout->setContentsMargins(0, 5, 0, 5);
    inLayout->setSpacing(12);
    email_ = makeCaption({}, signedIn_);
    email_->setObjectName(QStringLiteral("accountEmail"));
    inLayout->addWidget(email_);
    // Where the sign-in shows as done: the keychain was gone, and the next start will ask again.
    notKept_ = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                               QStringLiteral("Pelm could not save this sign-in in the system keyring, so "
                                              "it will ask you to sign in again next time."),
                               PelmTheme::warning(), TextStyle::caption, signedIn_);
    notKept_->setObjectName(QStringLiteral("signInNotKept"));
    inLayout->addWidget(notKept_);
    inLayout->addWidget(makeDivider(signedIn_));
    auto* signOut = makeDestructiveButton(QStringLiteral("Sign Out"), signedIn_);
    signOut->setObjectName(QStringLiteral("signOutButton"));
    auto* signOutRow = new QHBoxLayout;
    signOutRow->addWidget(signOut);
    signOutRow->addStretch(1);
    inLayout->addLayout(signOutRow);
    connect(signOut, &QPushButton::clicked, this, [this] {
        // The coroutine captures the controller itself rather than this section, so its body uses
        // no widget.
        launch(this, [&controller = controller_]() -> QCoro::Task<> { co_await controller.signOut(); });
    });
    group->addRow(signedIn_);

    signedOut_ = new QWidget(this);
    auto* outLayout = new QHBoxLayout(signedOut_);
    outLayout->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // No parent is named for these texts: signedOut_ becomes their parent when the column joins
    // its layout through addLayout below.
    texts->addWidget(
        makeText(QStringLiteral("Sign in to Pelm"), TextStyle::headline, PelmTheme::textPrimary()));
    texts->addWidget(makeCaption(QStringLiteral("Required for cloud, on-device, and BYOK transcription.")));
    outLayout->addLayout(texts, 1);
    outLayout->addStretch(1);
    auto* signIn = makeProminentButton(QStringLiteral("Sign In"), PelmTheme::blue(), signedOut_);
    signIn->setObjectName(QStringLiteral("signInButton"));
    // The actions are captured by reference and not kept as a member, so they must live as long as
    // the button can be clicked.
    connect(signIn, &QPushButton::clicked, this, [&actions] { actions.openSignIn(); });
    outLayout->addWidget(signIn);
    group->addRow(signedOut_);

    // Each signal reports one value, but refresh reads them all again, so the order in which they
    // arrive does not matter.
    connect(&controller_, &UiController::isSignedInChanged, this, &AccountSection::refresh);
    connect(&controller_, &UiController::signedInEmailChanged, this, &AccountSection::refresh);
    connect(&controller_, &UiController::signInKeptChanged, this, &AccountSection::refresh);
    refresh();
}

void AccountSection::refresh() {
    const bool signedIn = controller_.isSignedIn();
    signedIn_->setVisible(signedIn);
    signedOut_->setVisible(!signedIn);
    email_->setText(controller_.signedInEmail().value_or(QStringLiteral("Connected Pelm account")));
    // notKept_ is a child of signedIn_, so this can bring it on screen only together with that
    // face: with nobody signed in the warning stays hidden whatever signInKept() says.
    notKept_->setVisible(!controller_.signInKept());
}

}  // namespace pelm
