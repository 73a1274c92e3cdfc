#pragma once
// A dark desktop theme, as a GTK or KDE platform theme would hand Qt, set on the application for the
// object's lifetime; the palette before it comes back afterwards.

#include <QApplication>
#include <QPalette>

namespace pelm::testing {

class DarkApplicationPalette {
public:
    DarkApplicationPalette() : saved_(QApplication::palette()) {
        QPalette dark(QColor(30, 30, 30), QColor(20, 20, 20));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Text, Qt::white);
        QApplication::setPalette(dark);
    }
    ~DarkApplicationPalette() { QApplication::setPalette(saved_); }
    DarkApplicationPalette(const DarkApplicationPalette&) = delete;
    DarkApplicationPalette& operator=(const DarkApplicationPalette&) = delete;

private:
    QPalette saved_;
};

}  // namespace pelm::testing
