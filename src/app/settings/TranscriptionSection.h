#pragma once
// "Transcription": the three engine-mode cards, the line that describes the selected mode, and below
// them the on-device models (or a sign-in prompt) in mode "local", or the own-key providers in "byok".

#include <array>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "storage/EngineMode.h"
#include "whisper/WhisperModel.h"

class QLabel;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace pelm {

class SettingsActions;
class UiController;

// The models the section offers, in order; an id the catalogue lacks gives no entry.
std::vector<WhisperModel> offeredModels();

// One selectable card of an engine mode: a radio button to assistive technology, checked while its mode
// is the selected one. A click only asks for the mode; the section checks the card once it holds.
class ModeCard : public QAbstractButton {
    Q_OBJECT

public:
    ModeCard(EngineMode mode, QString title, QString symbol, QString badge, QWidget* parent = nullptr);

    EngineMode mode() const noexcept { return mode_; }
    void setSelected(bool selected) { setChecked(selected); }
    bool isSelected() const { return isChecked(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    EngineMode mode_;
    QString title_;
    QString symbol_;
    QString badge_;
};

// One on-device model: its selector, name and details, and the trailing part (progress, "Selected",
// "Installed" with remove, or "Download"). Its property "trailing" names the part shown.
class ModelRow : public QWidget {
    Q_OBJECT

public:
    ModelRow(WhisperModel model, UiController& controller, SettingsActions& actions,
             QWidget* parent = nullptr);

    void refresh();

private:
    WhisperModel model_;
    UiController& controller_;
    QString details_;  // its variant and size
    QToolButton* selector_;
    QStackedWidget* trailing_;
    QProgressBar* progress_;
};

class TranscriptionSection : public QWidget {
    Q_OBJECT

public:
    // `ownKeys` is placed below the cards in mode "byok" (the section takes it over).
    TranscriptionSection(UiController& controller, SettingsActions& actions, QWidget* ownKeys,
                         QWidget* parent = nullptr);

    void refresh();

private:
    void cardClicked(EngineMode mode);

    UiController& controller_;
    SettingsActions& actions_;
    std::array<ModeCard*, 3> cards_{};
    QLabel* description_;
    QWidget* localModels_;
    QWidget* localSignIn_;
    QWidget* ownKeys_;
    std::vector<ModelRow*> rows_;
};

}  // namespace pelm
