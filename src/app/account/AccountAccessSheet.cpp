#include "app/account/AccountAccessSheet.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/controller/UiController.h"
#include "app/design/AccessibleRoles.h"
#include "app/design/FieldMessage.h"
#include "app/design/Launch.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"
#include "app/design/Typography.h"
#include "app/welcome/ButtonStyles.h"
#include "app/welcome/OnboardingComponents.h"

namespace pelm {

namespace {

constexpr int kWidth = 520;
constexpr int kInset = 30;
constexpr int kMinimumPasswordLength = 6;

// The property naming what the password field holds, for password managers and tests: "newPassword"
// while an account is being created, else "password".
constexpr const char* kContentTypeProperty = "contentType";

int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString css(const QColor& color) {
    return color.name(QColor::HexArgb);
}

// The property of a button whose sign-in runs: it looks disabled and its presses do nothing, but it stays
// enabled, so that it keeps the keyboard (Qt hands the focus of a disabled button to the next control).
constexpr const char* kBusyProperty = "busy";

// The disabled look that the shared button styles leave to the platform, which would show no change; a
// busy button looks the same.
void greyWhenDisabled(QPushButton* button) {
    button->setStyleSheet(
        button->styleSheet() +
        QStringLiteral("QPushButton:disabled, QPushButton[busy=\"true\"] { color: %1; background: %2; }")
            .arg(css(withOpacity(PelmTheme::textPrimary(), 0.35)), css(PelmTheme::elevated())));
}

void setBusy(QPushButton* button, bool busy) {
    if (button->property(kBusyProperty).toBool() == busy) {
        return;
    }
    button->setProperty(kBusyProperty, busy);
    // A style sheet reads dynamic properties only when it polishes the widget.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

QLineEdit* makeField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setFont(textStyleFont(TextStyle::body));
    field->setMinimumHeight(28);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 6px; padding: 0 8px; }")
                             .arg(css(PelmTheme::surface()), css(PelmTheme::textPrimary()),
                                  css(withOpacity(Qt::black, 0.16))));
    return field;
}

QWidget* hairlineRule(QWidget* parent) {
    auto* rule = new QWidget(parent);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(css(PelmTheme::hairline())));
    return rule;
}

}  // namespace

bool credentialsAreValid(const QString& email, const QString& password) {
    return email.trimmed().contains(QLatin1Char('@')) && characterCount(password) >= kMinimumPasswordLength;
}

AccountAccessSheet::AccountAccessSheet(UiController& controller, QWidget* parent)
    : QDialog(parent), controller_(controller) {
    setObjectName(QStringLiteral("accountAccessSheet"));
    setWindowTitle(QStringLiteral("Sign in to Pelm"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    applySheetLook(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(22);
    column->addWidget(buildHeader());

    google_ = borderedButton(QStringLiteral("Continue with Google"), ControlSize::large, this);
    google_->setObjectName(QStringLiteral("google"));
    google_->setIcon(symbolIcon(QStringLiteral("g.circle.fill"), PelmTheme::textPrimary()));
    tagSymbol(google_, QStringLiteral("g.circle.fill"));
    greyWhenDisabled(google_);
    connect(google_, &QPushButton::clicked, this, &AccountAccessSheet::submitGoogle);
    column->addWidget(google_);

    column->addWidget(buildDivider());
    column->addWidget(buildModePicker());

    auto* fields = new QVBoxLayout;
    fields->setSpacing(12);
    email_ = makeField(QStringLiteral("Email"), this);
    email_->setObjectName(QStringLiteral("email"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                Qt::ImhNoPredictiveText);
    password_ = makeField(QStringLiteral("Password"), this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    fields->addWidget(email_);
    fields->addWidget(password_);
    column->addLayout(fields);
    // Every change of the text, not only a keystroke: assistive technology and input methods set it too.
    connect(email_, &QLineEdit::textChanged, this, &AccountAccessSheet::refresh);
    connect(password_, &QLineEdit::textChanged, this, &AccountAccessSheet::refresh);
    connect(password_, &QLineEdit::returnPressed, this, &AccountAccessSheet::submitEmail);
    email_->setFocus();  // typing starts in the e-mail field, not on the close button

    column->addWidget(buildErrorLine());

    submit_ = prominentButton(QString(), PelmTheme::blue(), ControlSize::large, this);
    submit_->setObjectName(QStringLiteral("submit"));
    submit_->setFont(textStyleFont(TextStyle::headline));
    greyWhenDisabled(submit_);
    connect(submit_, &QPushButton::clicked, this, &AccountAccessSheet::submitEmail);
    column->addWidget(submit_);

    auto* footnote = textLabel(
        QStringLiteral(
            "Your account unlocks transcription while your on-device audio remains on this computer."),
        textStyleFont(TextStyle::caption), PelmTheme::textMuted(), this, true);
    footnote->setObjectName(QStringLiteral("footnote"));
    footnote->setAlignment(Qt::AlignCenter);
    column->addWidget(footnote);

    // Return belongs to the password field alone: no button of the sheet is pressed by it.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    connect(&controller_, &UiController::authErrorChanged, this, &AccountAccessSheet::refresh);
    // The signal comes only with a real change, so a true here is a change from false to true.
    connect(&controller_, &UiController::isSignedInChanged, this, [this] {
        if (isVisible() && controller_.isSignedIn()) {
            accept();
        }
    });
    refresh();
}

AccountAccessSheet::~AccountAccessSheet() = default;

QWidget* AccountAccessSheet::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new PelmMark(46, header), 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QFont titleFont = textStyleFont(TextStyle::title2);
    titleFont.setWeight(QFont::Bold);
    auto* title = textLabel(QStringLiteral("Sign in to Pelm"), titleFont, PelmTheme::textPrimary(), header);
    title->setObjectName(QStringLiteral("title"));
    texts->addWidget(title);
    auto* subtitle =
        textLabel(QStringLiteral("An account is required for cloud and on-device transcription."),
                  textStyleFont(TextStyle::body), PelmTheme::textSecondary(), header, true);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    texts->addWidget(subtitle);
    texts->addStretch(1);
    row->addLayout(texts, 1);

    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), PelmTheme::textMuted()));
    tagSymbol(close, QStringLiteral("xmark.circle.fill"));
    const int side = QFontMetrics(textStyleFont(TextStyle::title3)).height();
    close->setIconSize(QSize(side, side));
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    row->addWidget(close, 0, Qt::AlignTop);
    return header;
}

QWidget* AccountAccessSheet::buildDivider() {
    auto* divider = new QWidget(this);
    auto* row = new QHBoxLayout(divider);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(hairlineRule(divider), 1, Qt::AlignVCenter);
    QFont font = textStyleFont(TextStyle::caption);
    font.setWeight(QFont::DemiBold);
    row->addWidget(textLabel(QStringLiteral("OR"), font, PelmTheme::textMuted(), divider));
    row->addWidget(hairlineRule(divider), 1, Qt::AlignVCenter);
    return divider;
}

QWidget* AccountAccessSheet::buildModePicker() {
    auto* picker = new QWidget(this);
    picker->setObjectName(QStringLiteral("accountAction"));
    picker->setAccessibleName(QStringLiteral("Account action"));
    exposeAsGroup(*picker);
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    mode_ = new QButtonGroup(picker);
    mode_->setExclusive(true);
    const QString segmentStyle = QStringLiteral(
        "QPushButton { color: %1; background: %2; border: 1px solid %3; padding: 4px 0; }"
        "QPushButton:checked { background: %4; font-weight: 600; }"
        "QPushButton#signInMode { border-top-left-radius: 7px; border-bottom-left-radius: 7px; }"
        "QPushButton#createAccountMode { border-left: none; border-top-right-radius: 7px;"
        " border-bottom-right-radius: 7px; }"
        // The keyboard's focus: a ring in the accent, the padding shrunk by as much so nothing moves.
        "QPushButton:focus, QPushButton#createAccountMode:focus { border: 2px solid %5; padding: 3px 0; }");
    const QString labels[] = {QStringLiteral("Sign in"), QStringLiteral("Create account")};
    const QString names[] = {QStringLiteral("signInMode"), QStringLiteral("createAccountMode")};
    for (int id = 0; id < 2; ++id) {
        auto* segment = new QPushButton(labels[id], picker);
        segment->setObjectName(names[id]);
        segment->setCheckable(true);
        exposeAsRadioButton(*segment);
        segment->setFocusPolicy(Qt::TabFocus);
        segment->setFont(systemFont(13, QFont::Medium));
        segment->setStyleSheet(segmentStyle.arg(
            css(PelmTheme::textPrimary()), css(withOpacity(Qt::black, 0.06)),
            css(withOpacity(Qt::black, 0.12)), css(PelmTheme::surface()), css(PelmTheme::blue())));
        mode_->addButton(segment, id);
        row->addWidget(segment, 1);
    }
    // Also an assistive technology's toggle action, which emits no click.
    connect(mode_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) {
            createAccount_ = id == 1;
            refresh();
        }
    });
    return picker;
}

QWidget* AccountAccessSheet::buildErrorLine() {
    error_ = new QWidget(this);
    error_->setObjectName(QStringLiteral("authError"));
    auto* row = new QHBoxLayout(error_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QFont font = textStyleFont(TextStyle::callout);
    row->addWidget(symbolLabel(QStringLiteral("exclamationmark.circle.fill"), PelmTheme::error(),
                               QFontMetrics(font).height(), error_),
                   0, Qt::AlignTop);
    errorText_ = textLabel(QString(), font, PelmTheme::error(), error_, true);
    errorText_->setObjectName(QStringLiteral("authErrorText"));
    row->addWidget(errorText_, 1);
    errorMessage_ = std::make_unique<FieldMessage>(*error_);
    return error_;
}

void AccountAccessSheet::showEvent(QShowEvent* event) {
    // Once per presentation (each one makes a new sheet): a window restored from its minimised state is
    // shown again, and must keep the error of the attempt the user is looking at.
    if (!presented_) {
        presented_ = true;
        controller_.clearAuthError();
        refresh();
    }
    QDialog::showEvent(event);
}

void AccountAccessSheet::submitEmail() {
    if (submitting_ || !credentialsAreValid(email_->text(), password_->text())) {
        return;
    }
    lastWithGoogle_ = false;
    // The button, or the password where Return was pressed.
    sentFrom_ = focusWidget() != nullptr ? focusWidget() : submit_;
    setSubmitting(true);
    launch(this,
           [self = QPointer<AccountAccessSheet>(this), controller = &controller_,
            email = email_->text().trimmed(), password = password_->text(),
            create = createAccount_]() -> QCoro::Task<> {
               co_await controller->signInWithEmail(email, password, create);
               if (self) {
                   self->finishSubmitting();
               }
           });
}

void AccountAccessSheet::submitGoogle() {
    if (submitting_) {
        return;
    }
    lastWithGoogle_ = true;
    setSubmitting(true);
    launch(this, [self = QPointer<AccountAccessSheet>(this), controller = &controller_]() -> QCoro::Task<> {
        co_await controller->signInWithGoogle();
        if (self) {
            self->finishSubmitting();
        }
    });
}

void AccountAccessSheet::setSubmitting(bool submitting) {
    submitting_ = submitting;
    refresh();
}

void AccountAccessSheet::finishSubmitting() {
    setSubmitting(false);
    QWidget* subject = errorSubject();
    // After a fault of the service the keyboard stays on the button, to try again.
    if (!lastWithGoogle_ && controller_.authError() && subject != nullptr && sentFrom_ != nullptr) {
        returnFocusToField(*sentFrom_, *subject);
    }
}

bool AccountAccessSheet::keyboardGoesTo(const QWidget* subject) const {
    return submitting_ && !lastWithGoogle_ && subject != nullptr && sentFrom_ != nullptr &&
           sentFrom_ != subject && focusWidget() == sentFrom_;
}

QWidget* AccountAccessSheet::errorSubject() const {
    if (lastWithGoogle_) {
        return google_;
    }
    switch (controller_.authErrorFault()) {
        case SignInFault::email:
            return email_;
        case SignInFault::password:
            return password_;
        case SignInFault::service:
            break;
    }
    return nullptr;
}

void AccountAccessSheet::refresh() {
    const QSignalBlocker quiet(mode_);
    mode_->button(createAccount_ ? 1 : 0)->setChecked(true);
    password_->setProperty(kContentTypeProperty,
                           createAccount_ ? QStringLiteral("newPassword") : QStringLiteral("password"));
    submit_->setText(createAccount_ ? QStringLiteral("Create account") : QStringLiteral("Sign in"));
    // Apart from the tab of the same text, for a screen reader. Set only when it changes: Qt tells each
    // setting as a renaming, and a screen reader handed one with each keystroke falls behind the keys.
    const QString spokenName = submit_->text() + QStringLiteral(" with email");
    if (submit_->accessibleName() != spokenName) {
        submit_->setAccessibleName(spokenName);
    }
    submit_->setEnabled(credentialsAreValid(email_->text(), password_->text()));
    setBusy(submit_, submitting_);
    setBusy(google_, submitting_);

    const std::optional<QString> error = controller_.authError();
    errorText_->setText(error.value_or(QString()));
    // Told before the line shows: its showing is the alert.
    if (QWidget* subject = errorSubject()) {
        // Heard once: with the field as it takes the keyboard, else as a notification.
        errorMessage_->set(*subject, error.value_or(QString()),
                           keyboardGoesTo(subject) ? FieldMessage::Heard::asTheFieldTakesTheKeyboard
                                                   : FieldMessage::Heard::asItAppears);
    } else {
        errorMessage_->setWithoutField(error.value_or(QString()));
    }
    if (error_->isVisibleTo(this) != error.has_value()) {
        error_->setVisible(error.has_value());
        adjustSize();  // the sheet grows and shrinks with the error line
    }
}

SheetFactory accountAccessSheetFactory(UiController& controller) {
    return [&controller](QWidget* parent) -> QDialog* {
        return new AccountAccessSheet(controller, parent);
    };
}

}  // namespace pelm
