#pragma once
// The three kinds of ordinary buttons the onboarding uses besides its painted primary button: bordered,
// bordered and filled with a tint ("prominent"), and plain text in a colour ("link"). Style sheets on
// the button itself, so that the look does not depend on the desktop's theme.

#include <QColor>
#include <QFont>
#include <QPushButton>

namespace pelm {

enum class ControlSize { small, regular, large };

QPushButton* borderedButton(const QString& text, ControlSize size, QWidget* parent = nullptr);
QPushButton* prominentButton(const QString& text, const QColor& tint, ControlSize size,
                             QWidget* parent = nullptr);
QPushButton* linkButton(const QString& text, const QFont& font, const QColor& color,
                        QWidget* parent = nullptr);

}  // namespace pelm
