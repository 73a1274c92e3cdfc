#pragma once
// The engine step: Pelm Cloud or on-device, the sign-in prompt for a signed-out user, and for the
// on-device engine the download of the selected model with its progress.

#include <functional>
#include <map>
#include <set>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "storage/StoredEngineSettings.h"
#include "whisper/WhisperModel.h"

namespace pelm {

class UiController;
class RoundedPanel;

// The model the step describes: the catalogue entry of the stored id, or "base" when the catalogue does
// not know it. Whether it is installed or downloading is always asked of the stored id.
WhisperModel describedModel(const QString& storedModelId);

// The on-device card's status line.
QString localModelFootnote(bool isSignedIn, const StoredEngineSettings& settings,
                           const std::set<QString>& installedModelIds,
                           const std::map<QString, double>& downloadProgress);

// "42%" for 0.42: the fraction truncated to whole percent, within 0 to 100.
QString downloadPercentText(double fraction);

// What stands under the two cards.
enum class ModeStepRow { none, signIn, download };
ModeStepRow modeStepRow(bool isSignedIn, EngineMode mode);

// The download row's state for the stored model.
enum class DownloadRowKind { progress, ready, required };
DownloadRowKind downloadRowKind(const StoredEngineSettings& settings,
                                const std::set<QString>& installedModelIds,
                                const std::map<QString, double>& downloadProgress);

// One engine: a clickable card with its symbol, badge, name, properties and status line; a radio button
// to assistive technology, checked while its engine is the chosen one. A click only asks for the engine;
// the step checks the card once it holds.
class EngineCard : public QAbstractButton {
    Q_OBJECT

public:
    EngineCard(const QString& icon, const QString& title, const QString& badge, const QString& detail,
               QWidget* parent = nullptr);
    void setFootnote(const QString& footnote);
    void setSelected(bool selected);
    bool isSelected() const { return isChecked(); }
    QString footnote() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    void restyle();

    QString icon_;
    QLabel* iconLabel_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* footnoteSymbol_ = nullptr;
    QLabel* footnote_ = nullptr;
};

class ModeStep : public QWidget {
    Q_OBJECT

public:
    ModeStep(UiController& controller, std::function<void()> showSignIn, QWidget* parent = nullptr);

    EngineCard* cloudCard() const noexcept { return cloud_; }
    EngineCard* localCard() const noexcept { return local_; }
    ModeStepRow shownRow() const noexcept { return row_; }

private:
    void refresh();
    void chooseCloud();
    void chooseLocal();
    void download();
    void showRow(ModeStepRow row);

    UiController& controller_;
    std::function<void()> showSignIn_;
    EngineCard* cloud_ = nullptr;
    EngineCard* local_ = nullptr;
    QWidget* signInRow_ = nullptr;
    RoundedPanel* downloadRow_ = nullptr;
    QWidget* progressPart_ = nullptr;
    QWidget* readyPart_ = nullptr;
    QWidget* requiredPart_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* requiredSize_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ModeStepRow row_ = ModeStepRow::none;
    bool rowShown_ = false;
};

}  // namespace pelm
