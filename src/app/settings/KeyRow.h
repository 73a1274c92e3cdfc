#pragma once
// One API-key row of the own-key settings: a masked field, "Save", "Test" and a status line.
//
// A typed key goes only to the key store: the field is emptied the moment Save or Test takes the key
// (which also drops the field's undo history), and it is never logged. A stored key is never shown; the
// field's placeholder only says that one exists. A test result that comes back after the row's provider
// changed, or after a newer test started, is dropped. A key the store refuses shows the store's reason; one
// longer than the field takes is refused before it reaches the store, and stays in the field. Every change
// of the field's text replaces the status with what is wrong with the new text (nothing when it is fine):
// a result that came before the change is about another text. The status is the field's description and an
// alert naming the field; Save and Test, which the emptied field or a running test disable, hand the
// keyboard back to the field.

#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include "app/settings/SettingsRules.h"
#include "byok/BYOKValidator.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace pelm {

class FieldMessage;
class SymbolLabel;

struct KeyRowOps {
    std::function<QString()> label;  // "<Provider> API key"
    std::function<bool()> hasKey;    // a key is stored for the selected provider
    // Why the key was not stored; none when it was.
    std::function<QCoro::Task<std::optional<QString>>(QString key)> store;
    std::function<QCoro::Task<BYOKValidator::Result>()> validate;
    std::function<int()> provider;  // which provider is selected now
};

class KeyRow : public QWidget {
    Q_OBJECT

public:
    explicit KeyRow(KeyRowOps ops, QWidget* parent = nullptr);
    ~KeyRow() override;

    // The user picked another provider for this row: the status goes, a running test no longer counts.
    void providerChanged();
    void clearStatus();
    void refresh();

    bool testing() const noexcept { return testing_; }

    // The longest key a field takes, in UTF-16 code units.
    static constexpr int kLongestKey = kLongestProviderKey;

private:
    void save();
    void test();
    void finishTest(const BYOKValidator::Result& result);
    void showRefusal(const QString& reason);
    // The status says what is wrong with the field's text now, or nothing.
    void describeField();
    // Takes the typed key out of the field; none, with the reason shown, when it is too long to be a key.
    std::optional<QString> takeKey();

    KeyRowOps ops_;
    QLineEdit* field_;
    QPushButton* save_;
    QPushButton* test_;
    QProgressBar* spinner_;
    SymbolLabel* status_;
    std::unique_ptr<FieldMessage> statusMessage_;  // the status, about the field, for a screen reader
    std::optional<QString> statusText_;
    bool statusOK_ = false;
    bool testing_ = false;
    int generation_ = 0;
};

}  // namespace pelm
