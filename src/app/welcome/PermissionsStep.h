#pragma once
// The permissions step: one card for the microphone and one for Accessibility (on Linux, the desktop's
// accessibility bus and synthetic input, which global shortcuts and automatic pasting need). Each card
// shows whether the permission is granted, offers the request, and after a request in this visit a way
// to check again. A permission the user put off earlier reads as put off until it is found granted.

#include <optional>

#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "app/welcome/OnboardingComponents.h"

namespace pelm {

class UiController;
class UserDefaults;

// What a permission card shows for its state.
struct PermissionCardPresentation {
    QString symbol;           // of the icon tile: "checkmark" when granted, else the permission's own
    bool showsSkippedDetail;  // the put-off text instead of the usual detail
    bool showsAllowed;        // "Allowed" in place of the buttons
    bool showsCheckAgain;     // "Check again" below the request button
    friend bool operator==(const PermissionCardPresentation&, const PermissionCardPresentation&) = default;
};
PermissionCardPresentation presentPermissionCard(const QString& icon, bool granted, bool skipped,
                                                 bool requested);

// Which permission a card or a check is about.
enum class Permission { microphone, accessibility };

// Re-reads both permissions, then clears the put-off flag of each of `clearing` found granted.
QCoro::Task<> refreshPermissionsAndClearSkipped(UiController& controller, UserDefaults& defaults,
                                                bool clearMicrophone, bool clearAccessibility);

class PermissionCard : public RoundedPanel {
    Q_OBJECT

public:
    PermissionCard(Permission permission, UiController& controller, UserDefaults& defaults,
                   QWidget* parent = nullptr);

    PermissionCardPresentation presentation() const;
    QPushButton* requestButton() const noexcept { return request_; }
    QPushButton* checkAgainButton() const noexcept { return checkAgain_; }

private:
    void refresh();
    bool granted() const;
    bool skipped() const;
    // The symbol grows and settles once when the permission's state changes.
    void bounceIcon(const QString& symbol, const QColor& color);

    Permission permission_;
    UiController& controller_;
    UserDefaults& defaults_;
    bool actionRequested_ = false;
    std::optional<bool> shownGranted_;
    QLabel* iconTile_ = nullptr;
    RoundedPanel* iconBack_ = nullptr;
    QLabel* detail_ = nullptr;
    QWidget* allowed_ = nullptr;
    QWidget* actions_ = nullptr;
    QPushButton* request_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
};

class PermissionsStep : public QWidget {
    Q_OBJECT

public:
    PermissionsStep(UiController& controller, UserDefaults& defaults, QWidget* parent = nullptr);
};

}  // namespace pelm
