// Our own window's focused widget as a dictation's target: each kind of text field takes the text at its
// cursor, in place of its selection, as a paste would; a read-only field, a button, a list and no focus at
// all take nothing and stay as they were.

#include <functional>
#include <memory>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/program/FocusedWidgetText.h"

namespace pelm {
namespace {

// A field with "Hello world", its "world" selected.
struct Field {
    QWidget* widget;
    std::function<QString()> text;
};

Field lineEdit() {
    auto* edit = new QLineEdit(QStringLiteral("Hello world"));
    edit->setSelection(6, 5);
    return {edit, [edit] {
                return edit->text();
            }};
}

template <typename Edit>
Field multiLineEdit() {
    auto* edit = new Edit;
    edit->setPlainText(QStringLiteral("Hello world"));
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(6);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
    return {edit, [edit] {
                return edit->toPlainText();
            }};
}

Field readOnly(Field field) {
    field.widget->setProperty("readOnly", true);
    return field;
}

Field noText(QWidget* widget) {
    return {widget, [] {
                return QString();
            }};
}

struct FocusCase {
    const char* name;
    std::function<Field()> make;
    bool takesText;
};

void PrintTo(const FocusCase& focusCase, std::ostream* out) {
    *out << focusCase.name;
}

class FocusedWidgetTextCase : public ::testing::TestWithParam<FocusCase> {
protected:
    // A window of ours with the field and a push button, the field focused and the window active.
    Field show(const FocusCase& focusCase) {
        const Field field = focusCase.make();
        auto* layout = new QVBoxLayout(&window_);
        layout->addWidget(field.widget);
        layout->addWidget(new QPushButton(QStringLiteral("Start hands-free")));
        window_.show();
        QApplication::setActiveWindow(&window_);
        field.widget->setFocus();
        return field;
    }

    QWidget window_;
    FocusedWidgetText ownWindow_;
};

TEST_P(FocusedWidgetTextCase, TheFocusedFieldTakesTheTextInPlaceOfItsSelection) {
    const FocusCase& focusCase = GetParam();
    const Field field = show(focusCase);
    ASSERT_EQ(QApplication::focusWidget(), field.widget);
    const QString before = field.text();

    EXPECT_EQ(ownWindow_.insertIntoFocusedField(QStringLiteral("there, Pelm")), focusCase.takesText);
    EXPECT_EQ(field.text(), focusCase.takesText ? QStringLiteral("Hello there, Pelm") : before);
}

INSTANTIATE_TEST_SUITE_P(
    Widgets, FocusedWidgetTextCase,
    ::testing::Values(
        FocusCase{"LineEdit", lineEdit, true}, FocusCase{"TextEdit", multiLineEdit<QTextEdit>, true},
        FocusCase{"PlainTextEdit", multiLineEdit<QPlainTextEdit>, true},
        FocusCase{"ReadOnlyLineEdit", [] { return readOnly(lineEdit()); }, false},
        FocusCase{"ReadOnlyTextEdit", [] { return readOnly(multiLineEdit<QTextEdit>()); }, false},
        FocusCase{"ReadOnlyPlainTextEdit", [] { return readOnly(multiLineEdit<QPlainTextEdit>()); }, false},
        FocusCase{"PushButton",
                  [] {
                      auto* button = new QPushButton(QStringLiteral("Stop dictation"));
                      button->setFocusPolicy(Qt::StrongFocus);
                      return noText(button);
                  },
                  false},
        FocusCase{"List",
                  [] {
                      auto* list = new QListWidget;
                      list->addItems({QStringLiteral("Home"), QStringLiteral("History")});
                      return noText(list);
                  },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FocusedWidgetText, NoActiveWindowOfOursTakesNothing) {
    QLineEdit field;
    field.show();
    field.setFocus();
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::focusWidget(), nullptr);

    EXPECT_FALSE(FocusedWidgetText().insertIntoFocusedField(QStringLiteral("dictated")));
    EXPECT_EQ(field.text(), QString());
}

}  // namespace
}  // namespace pelm
