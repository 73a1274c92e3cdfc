/*
 * Builds the page as one centred column (symbol, title, explanation, button) and opens the sign-in
 * sheet from the button. The factory is kept as long as the view lives, so the button can open a
 * sheet again after an earlier one is gone. The guarded pointer to the sheet falls back to null
 * when the sheet is destroyed, and the header's accessors read their answer from it.
 */
#include "app/account/AccountGateView.h"

#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/design/PelmTheme.h"
#include "app/design/Typography.h"
#include "app/welcome/ButtonStyles.h"
#include "app/welcome/OnboardingComponents.h"

namespace pelm {

AccountGateView::AccountGateView(SheetFactory signInSheet, QWidget* parent)
    : PelmPageBackground(parent), makeSignInSheet_(std::move(signInSheet)) {
    setObjectName(QStringLiteral("accountGate"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(18);
    column->addStretch(1);

    auto* symbol =
        symbolLabel(QStringLiteral("person.crop.circle.badge.checkmark"), PelmTheme::blue(), 58, this);
    symbol->setObjectName(QStringLiteral("gateSymbol"));
    column->addWidget(symbol, 0, Qt::AlignHCenter);

    auto* title = textLabel(QStringLiteral("Sign in to continue"), systemFont(32, QFont::Bold),
                            PelmTheme::textPrimary(), this);
    title->setObjectName(QStringLiteral("gateTitle"));
    column->addWidget(title, 0, Qt::AlignHCenter);

    auto* text =
        textLabel(QStringLiteral("Cloud, on-device and BYOK transcription all require a Pelm account."),
                  textStyleFont(TextStyle::body), PelmTheme::textSecondary(), this, true);
    text->setObjectName(QStringLiteral("gateText"));
    text->setAlignment(Qt::AlignCenter);
    text->setMaximumWidth(480);
    // As wide as it may be (a wrapping label asks for little), centred between two equal stretches.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    // A stretch of 100 against 1 on either side gives the label about 98 % of the row, until its
    // 480 px maximum stops it.
    centred->addWidget(text, 100);
    centred->addStretch(1);
    column->addLayout(centred);

    signIn_ = prominentButton(QStringLiteral("Sign in to Pelm"), PelmTheme::blue(), ControlSize::large, this);
    signIn_->setObjectName(QStringLiteral("gateSignIn"));
    connect(signIn_, &QPushButton::clicked, this, &AccountGateView::showSignIn);
    column->addWidget(signIn_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

AccountGateView::~AccountGateView() = default;

void AccountGateView::showSignIn() {
    // Nothing else here sets signInSheet_, so showingSignIn() depends on this call storing the new
    // sheet in it.
    openSheet(signInSheet_, makeSignInSheet_, this);
}

}  // namespace pelm
