#pragma once
// The top of the settings form: the page heading, then "Readiness" with one row per open setup step
// and its action, or the single row "Pelm is ready in every app".

#include <QList>
#include <QPointer>
#include <QWidget>

#include "app/controller/PelmSetupIssue.h"

class QVBoxLayout;

namespace pelm {

class SettingsActions;
class UiController;

class ReadinessSection : public QWidget {
    Q_OBJECT

public:
    ReadinessSection(UiController& controller, SettingsActions& actions, QWidget* parent = nullptr);

    // Rebuilds the rows from the controller's setup issues.
    void refresh();

private:
    QWidget* makeIssueRow(const PelmSetupIssue& issue);
    QWidget* makeAction(PelmSetupIssue::Kind kind);

    UiController& controller_;
    SettingsActions& actions_;
    QVBoxLayout* rows_;
    QList<QPointer<QWidget>> shown_;
};

}  // namespace pelm
