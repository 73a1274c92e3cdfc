#pragma once
// The Home screen: greeting, readiness hero with the hands-free button, setup banner, usage figures and
// the most recent dictation (or a first-dictation hint). Everything is derived from the controller on
// each of its changes; the word total only when the history changes.

#include <chrono>
#include <cstdint>
#include <functional>

#include <QTimer>
#include <QWidget>

#include "app/dashboard/DashboardSection.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QVariantAnimation;

namespace pelm {

class ClampedLabel;
class IconText;
class SymbolImage;
class TintedBox;
class UiController;

// Where Home reads the time: `now` for the elapsed time of the recent dictation, `hour` (the local
// hour, 0 to 23) for the greeting. Either left empty reads the system clock.
struct HomeClock {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<int()> hour;
};

class HomePage : public QWidget {
    Q_OBJECT

public:
    using SelectSection = std::function<void(DashboardSection)>;
    HomePage(UiController& controller, SelectSection select, HomeClock clock = {}, QWidget* parent = nullptr);
    ~HomePage() override;

    // Re-derives every text, symbol, colour and enabled state from the controller.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildHero();
    QWidget* buildBanner();
    QWidget* buildUsage();
    QWidget* buildRecent();
    QWidget* buildGettingStarted();
    void historyChanged();
    void refreshRecent();
    void tickRecentTimeWhileItShows();
    void pressHandsFree();
    void setPulsing(bool on);

    UiController& controller_;
    SelectSection select_;
    HomeClock clock_;
    std::int64_t totalWords_ = 0;
    // Moves the recent dictation's elapsed time on while it is on screen, and only then: an idle Pelm
    // must not wake every minute for a page nobody sees.
    QTimer minuteTimer_;
    bool shown_ = false;

    QLabel* greeting_ = nullptr;
    QLabel* subtitle_ = nullptr;
    IconText* badge_ = nullptr;
    TintedBox* hero_ = nullptr;
    TintedBox* statusCircle_ = nullptr;
    SymbolImage* statusSymbol_ = nullptr;
    QVariantAnimation* pulse_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* statusDetail_ = nullptr;
    QLabel* keyCap_ = nullptr;
    QPushButton* handsFree_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerHeadline_ = nullptr;
    QLabel* bannerLines_ = nullptr;
    QPushButton* microphoneButton_ = nullptr;
    QPushButton* accessibilityButton_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QLabel* dictationsValue_ = nullptr;
    QLabel* wordsValue_ = nullptr;
    QLabel* savedValue_ = nullptr;
    QWidget* recentCard_ = nullptr;
    ClampedLabel* recentText_ = nullptr;
    IconText* recentApp_ = nullptr;
    QLabel* recentTime_ = nullptr;
    IconText* recentAudio_ = nullptr;
    QWidget* startCard_ = nullptr;
    QLabel* startText_ = nullptr;
};

}  // namespace pelm
