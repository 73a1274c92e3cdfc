#include "app/settings/KeyRow.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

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
    spinner_->hide();
    testLayout->addWidget(spinner_, 0, Qt::AlignVCenter);
    line->addWidget(test_);
    layout->addLayout(line);
    status_ = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), {}, PelmTheme::success(),
                              TextStyle::caption, this);
    status_->setObjectName(QStringLiteral("keyStatus"));
    layout->addWidget(status_);

    connect(field_, &QLineEdit::textChanged, this, &KeyRow::refresh);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (save_->isEnabled()) {
            save();
        }
    });
    connect(save_, &QPushButton::clicked, this, &KeyRow::save);
    connect(test_, &QPushButton::clicked, this, &KeyRow::test);
    refresh();
}

void KeyRow::providerChanged() {
    ++generation_;
    testing_ = false;
    clearStatus();
}

void KeyRow::clearStatus() {
    statusText_.reset();
    refresh();
}

void KeyRow::refresh() {
    const bool hasKey = ops_.hasKey();
    const bool typed = !field_->text().isEmpty();  // blanks count: a blank save deletes the key
    field_->setPlaceholderText(hasKey ? QStringLiteral("•••••••• (saved)") : ops_.label());
    save_->setEnabled(typed);
    test_->setEnabled(!testing_ && (hasKey || typed));
    test_->setText(testing_ ? QString() : QStringLiteral("Test"));
    spinner_->setVisible(testing_);
    status_->setVisible(statusText_.has_value());
    if (statusText_) {
        status_->set(
            statusOK_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
            *statusText_, statusOK_ ? PelmTheme::success() : PelmTheme::error());
    }
}

QString KeyRow::takeKey() {
    QString key = field_->text();
    // setText, unlike clear(), also empties the undo history, so the key cannot be brought back.
    field_->setText(QString());
    return key;
}

void KeyRow::save() {
    launch(this, [store = ops_.store, key = takeKey()]() -> QCoro::Task<> { co_await store(key); });
    statusText_.reset();
    refresh();
}

void KeyRow::test() {
    testing_ = true;
    statusText_.reset();
    const int generation = ++generation_;
    launch(
        this,
        [store = ops_.store, validate = ops_.validate, provider = ops_.provider, startedFor = ops_.provider(),
         key = takeKey(), row = QPointer<KeyRow>(this), generation]() -> QCoro::Task<> {
            if (!key.isEmpty()) {
                co_await store(key);
            }
            const BYOKValidator::Result result = co_await validate();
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

}  // namespace pelm
