#include "app/settings/KeyRow.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "app/design/FieldMessage.h"
#include "app/design/Launch.h"
#include "app/design/PelmTheme.h"
#include "app/settings/SettingsWidgets.h"

namespace pelm {

KeyRow::KeyRow(KeyRowOps ops, QWidget* parent) : QWidget(parent), ops_(std::move(ops)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("keyField"));
    field_->setEchoMode(QLineEdit::Password);
    field_->setClearButtonEnabled(false);
    // One more than a key may have, so that a longer paste is refused rather than silently cut.
    field_->setMaxLength(kLongestKey + 1);
    line->addWidget(field_, 1);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    save_->setObjectName(QStringLiteral("keySave"));
    line->addWidget(save_);
    test_ = new QPushButton(QStringLiteral("Test"), this);
    test_->setObjectName(QStringLiteral("keyTest"));
    test_->setMinimumWidth(64);
    auto* testLayout = new QHBoxLayout(test_);
    testLayout->setContentsMargins(10, 0, 10, 0);
    spinner_ = new QProgressBar(test_);
    spinner_->setObjectName(QStringLiteral("keyTestSpinner"));
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedHeight(6);
    spinner_->setAccessibleName(QStringLiteral("Testing the key"));
    spinner_->hide();
    testLayout->addWidget(spinner_, 0, Qt::AlignVCenter);
    line->addWidget(test_);
    layout->addLayout(line);
    status_ = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), {}, PelmTheme::success(),
                              TextStyle::caption, this);
    status_->setObjectName(QStringLiteral("keyStatus"));
    statusMessage_ = std::make_unique<FieldMessage>(*status_);
    layout->addWidget(status_);

    connect(field_, &QLineEdit::textChanged, this, &KeyRow::describeField);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (save_->isEnabled()) {
            save();
        }
    });
    connect(save_, &QPushButton::clicked, this, &KeyRow::save);
    connect(test_, &QPushButton::clicked, this, &KeyRow::test);
    refresh();
}

KeyRow::~KeyRow() = default;

void KeyRow::providerChanged() {
    ++generation_;
    testing_ = false;
    clearStatus();
}

void KeyRow::clearStatus() {
    describeField();
}

void KeyRow::describeField() {
    statusText_ = providerKeyProblem(field_->text());
    statusOK_ = false;
    refresh();
}

void KeyRow::refresh() {
    const bool hasKey = ops_.hasKey();
    const bool typed = !field_->text().isEmpty();  // blanks count: a blank save deletes the key
    const QString label = ops_.label();
    field_->setPlaceholderText(hasKey ? QStringLiteral("•••••••• (saved)") : label);
    // The placeholder is no name: it goes once a key is typed or saved.
    field_->setAccessibleName(label);
    // Both key rows have these buttons: their names say whose key they act on.
    save_->setAccessibleName(QStringLiteral("Save ") + label);
    test_->setAccessibleName(QStringLiteral("Test ") + label);
    save_->setEnabled(typed);
    test_->setEnabled(!testing_ && (hasKey || typed));
    test_->setText(testing_ ? QString() : QStringLiteral("Test"));
    spinner_->setVisible(testing_);
    // Told before the line shows: its showing is the alert.
    statusMessage_->set(*field_, statusText_.value_or(QString()));
    status_->setVisible(statusText_.has_value());
    if (statusText_) {
        status_->set(
            statusOK_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
            *statusText_, statusOK_ ? PelmTheme::success() : PelmTheme::error());
    }
}

std::optional<QString> KeyRow::takeKey() {
    QString key = field_->text();
    if (key.size() > kLongestKey) {
        describeField();  // says that it is too long
        return std::nullopt;
    }
    // setText, unlike clear(), also empties the undo history, so the key cannot be brought back.
    field_->setText(QString());
    return key;
}

void KeyRow::save() {
    returnFocusToField(*save_, *field_);
    std::optional<QString> key = takeKey();
    if (!key) {
        return;
    }
    statusText_.reset();
    // A provider change or a test started meanwhile makes the refusal stale.
    const int generation = generation_;
    launch(this,
           [store = ops_.store, key = std::move(*key), row = QPointer<KeyRow>(this),
            generation]() -> QCoro::Task<> {
               const std::optional<QString> refusal = co_await store(key);
               if (refusal && row && row->generation_ == generation) {
                   row->showRefusal(*refusal);
               }
           });
    refresh();
}

void KeyRow::test() {
    returnFocusToField(*test_, *field_);
    std::optional<QString> key = takeKey();
    if (!key) {
        return;
    }
    testing_ = true;
    statusText_.reset();
    const int generation = ++generation_;
    launch(
        this,
        [store = ops_.store, validate = ops_.validate, provider = ops_.provider, startedFor = ops_.provider(),
         key = std::move(*key), row = QPointer<KeyRow>(this), generation]() -> QCoro::Task<> {
            std::optional<QString> refusal;
            if (!key.isEmpty()) {
                refusal = co_await store(key);
            }
            // A refused key was not stored: testing the one stored before would answer for another key.
            BYOKValidator::Result result = BYOKValidator::Result::invalid(refusal.value_or(QString()));
            if (!refusal) {
                result = co_await validate();
            }
            if (!row || row->generation_ != generation) {
                co_return;
            }
            if (provider() != startedFor) {
                // The verdict is about a provider no longer selected.
                row->testing_ = false;
                row->refresh();
                co_return;
            }
            row->finishTest(result);
        });
    refresh();
}

void KeyRow::finishTest(const BYOKValidator::Result& result) {
    statusText_ = result.isOk() ? QStringLiteral("Connection works") : result.reason();
    statusOK_ = result.isOk();
    testing_ = false;
    refresh();
}

void KeyRow::showRefusal(const QString& reason) {
    statusText_ = reason;
    statusOK_ = false;
    refresh();
}

}  // namespace pelm
