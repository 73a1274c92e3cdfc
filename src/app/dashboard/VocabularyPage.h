#pragma once
// The Vocabulary screen: the user's custom terms, added several at a time, searched, renamed and
// removed, all through the controller; the page keeps only what is typed and which row is edited.

#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace pelm {

class FieldMessage;
class IconText;
class SearchResults;
class TintedBox;
class UiController;

class VocabularyPage : public QWidget {
    Q_OBJECT

public:
    explicit VocabularyPage(UiController& controller, QWidget* parent = nullptr);
    ~VocabularyPage() override;

    // The add action of the button and of Return in the add field.
    void addWord();
    // Commits the edit field in place of `original`.
    void saveEdit(const QString& original);

    const std::optional<QString>& editingWord() const { return editingWord_; }
    const std::optional<QString>& confirmationMessage() const { return confirmationMessage_; }

    void refresh();

private:
    QWidget* buildHeader();
    QWidget* buildModeNotice();
    QWidget* buildAddCard();
    QWidget* buildContent();
    void refreshStatus();
    void rebuildRows();
    QWidget* makeRow(const QString& term);
    // Where the keyboard is in the list of terms: the term of its row, that row's place and the control.
    struct RowFocus {
        QString term;
        int place = 0;
        QString control;
    };
    std::optional<RowFocus> focusInRows() const;
    // Gives the keyboard back to the list after its rows were rebuilt: the renamed term's row, the same
    // term's row, the row now in the same place (the next one after a removal), or the add field.
    void keepFocusInRows(const RowFocus& focus, const QList<QWidget*>& rows);
    void toggleEdit(const QString& term);
    void remove(const QString& term);

    UiController& controller_;
    std::optional<QString> editingWord_;
    QString editText_;
    // The new spelling of a term renamed while the keyboard was in its row, until that row is listed.
    std::optional<QString> renamedTo_;
    // The answer to the last add, until the add field's text changes.
    std::optional<QString> confirmationMessage_;

    TintedBox* countPill_ = nullptr;
    QLabel* countText_ = nullptr;
    TintedBox* notice_ = nullptr;
    IconText* noticeLabel_ = nullptr;
    QLineEdit* newWord_ = nullptr;
    QPushButton* addButton_ = nullptr;
    IconText* status_ = nullptr;
    std::unique_ptr<FieldMessage> statusMessage_;  // a confirmation or warning about the add field
    QStackedWidget* content_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* listCard_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* clearSearch_ = nullptr;
    SearchResults* results_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    // The edit field of the row open for editing, while there is one.
    QPointer<QLineEdit> editField_;
};

}  // namespace pelm
