#pragma once
// "About & Updates": the version, the updater's automatic-check setting and a check started now.

#include <QWidget>

class QCheckBox;
class QPushButton;

namespace pelm {

class UpdaterApi;

class AboutSection : public QWidget {
    Q_OBJECT

public:
    // `versionText` as the "Version" row shows it.
    AboutSection(UpdaterApi& updater, const QString& versionText, QWidget* parent = nullptr);

    void refresh();

private:
    UpdaterApi& updater_;
    QCheckBox* automatic_;
    QPushButton* check_;
};

}  // namespace pelm
