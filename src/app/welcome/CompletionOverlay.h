#pragma once
// The panel over the onboarding's last step: whether Pelm is ready or how many setup items remain, the
// push-to-talk key, and one button (also the Return key) that ends the onboarding.

#include <functional>

#include <QList>
#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

#include "app/controller/PelmSetupIssue.h"

class QLabel;
class QVBoxLayout;

namespace pelm {

class PrimaryOnboardingButton;

// The panel's texts for n open setup items.
struct CompletionTexts {
    QString title;
    QString subtitle;
    QString button;
    bool showsReadyLine;  // the ready line instead of the list of items
    friend bool operator==(const CompletionTexts&, const CompletionTexts&) = default;
};
CompletionTexts completionTexts(qsizetype openItems, const QString& shortcut);

// The line that says where Pelm stays once the onboarding is done: in the system tray, or, on a desktop
// without one, running on with its window brought back by starting Pelm again.
struct ReadyLine {
    QString symbol;
    QString text;
    friend bool operator==(const ReadyLine&, const ReadyLine&) = default;
};
ReadyLine completionReadyLine(bool systemTray);

class CompletionOverlay : public QWidget {
    Q_OBJECT

public:
    // Covers `parent` entirely; `onOpen` runs at most once. `systemTray`: whether the desktop has a system
    // tray for Pelm to stay in.
    CompletionOverlay(std::function<void()> onOpen, bool systemTray, QWidget* parent);

    // Re-given on every change of the controller's state; the entrance does not run again.
    void show(const QString& shortcut, const QList<PelmSetupIssue>& issues);
    PrimaryOnboardingButton* button() const noexcept { return button_; }
    // 0 at the start of the entrance, 1 once it is done (at once under reduced motion).
    qreal entrance() const noexcept { return entrance_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void open();
    void setEntrance(qreal value);

    std::function<void()> onOpen_;
    bool opened_ = false;
    bool entered_ = false;
    qreal entrance_ = 0;
    QWidget* panel_ = nullptr;
    QWidget* tile_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* chipText_ = nullptr;
    QWidget* list_ = nullptr;
    QWidget* readyLine_ = nullptr;
    PrimaryOnboardingButton* button_ = nullptr;
    QPixmap entering_;  // the panel's picture while it comes in
    QVariantAnimation entranceAnimation_;
};

}  // namespace pelm
