#pragma once
// "Output": type as spoken or translate, the target language while translating, and a notice that
// says why translation is unavailable or what it will do.

#include <QWidget>

class QComboBox;

namespace pelm {

class SegmentedPicker;
class SymbolLabel;
class UiController;

class OutputSection : public QWidget {
    Q_OBJECT

public:
    explicit OutputSection(UiController& controller, QWidget* parent = nullptr);

    void refresh();

private:
    UiController& controller_;
    SegmentedPicker* output_;
    QWidget* languageRow_;
    QComboBox* language_;
    SymbolLabel* notice_;
};

}  // namespace pelm
