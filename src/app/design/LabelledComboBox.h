#pragma once
// A drop-down list that assistive technology names by its label. Qt's own accessible combo box names
// itself by the chosen item on Linux, so a screen reader reads "ElevenLabs" where the user needs to
// hear what is being chosen; this one is named by its accessible name (or its buddy label's text) and
// reports the chosen item as its value. Without either it is named by the chosen item, as Qt's is.

#include <QComboBox>

namespace pelm {

class LabelledComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit LabelledComboBox(QWidget* parent = nullptr);
};

}  // namespace pelm
