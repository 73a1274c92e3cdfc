/*
 * Shows the page heading and, below it, a list of what still has to be set up. The fixed part is
 * built once in the constructor, while refresh() replaces the list on every change of the
 * controller's setup issues. Each issue becomes a row with a symbol, a title, a detail and, from
 * makeAction(), a button or a short pointer to the sections below. With no issues, a single
 * "ready" row takes their place.
 */
#include "app/settings/ReadinessSection.h"

#include <QHBoxLayout>

#include "app/controller/UiController.h"
#include "app/design/PelmTheme.h"
#include "app/settings/SettingsActions.h"
#include "app/settings/SettingsWidgets.h"

namespace pelm {
namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new kind that
// lacks a symbol. The empty string after it covers a value outside the listed ones.
QString symbolFor(PelmSetupIssue::Kind kind) {
    switch (kind) {
        case PelmSetupIssue::Kind::microphone:
            return QStringLiteral("mic");
        case PelmSetupIssue::Kind::accessibility:
            return QStringLiteral("accessibility");
        case PelmSetupIssue::Kind::engine:
            return QStringLiteral("arrow.down.circle");
        case PelmSetupIssue::Kind::account:
            return QStringLiteral("person.crop.circle");
        case PelmSetupIssue::Kind::credentials:
            return QStringLiteral("key");
    }
    return {};
}

}  // namespace

ReadinessSection::ReadinessSection(UiController& controller, SettingsActions& actions, QWidget* parent)
    : QWidget(parent), controller_(controller), actions_(actions) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* title = makeText(QStringLiteral("Settings"), TextStyle::largeTitle, PelmTheme::textPrimary(), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(
        makeText(QStringLiteral("Control how Pelm listens, writes, and works across your computer."),
                 TextStyle::body, PelmTheme::textSecondary(), this));
    layout->addSpacing(24);
    layout->addWidget(
        makeText(QStringLiteral("Readiness"), TextStyle::headline, PelmTheme::textPrimary(), this));
    layout->addSpacing(3);
    auto* group = new SettingsGroup({}, this);
    // refresh() adds its rows to this layout, so it must be set before the first call below.
    rows_ = group->rows();
    layout->addWidget(group);

    connect(&controller_, &UiController::setupIssuesChanged, this, &ReadinessSection::refresh);
    refresh();
}

void ReadinessSection::refresh() {
    // Later: a row's own button may be what changed the issues, and it is still in its click handler.
    for (const QPointer<QWidget>& row : std::as_const(shown_)) {
        // A guarded pointer is null if its row was already destroyed elsewhere. Hiding takes
        // effect at once, while deleteLater() waits for the event loop; without hide(), old and
        // new rows would be visible together until then.
        if (row) {
            row->hide();
            row->deleteLater();
        }
    }
    // Forgets the old rows, which are now only waiting for deletion, so the list holds just the
    // rows built below.
    shown_.clear();
    const QList<PelmSetupIssue>& issues = controller_.setupIssues();
    if (issues.isEmpty()) {
        auto* ready = new SymbolLabel(QStringLiteral("checkmark.circle.fill"),
                                      QStringLiteral("Pelm is ready in every app"), PelmTheme::success(),
                                      TextStyle::body);
        ready->setObjectName(QStringLiteral("readinessReady"));
        ready->setWrap(false);
        shown_.append(ready);
    }
    for (const PelmSetupIssue& issue : issues) {
        shown_.append(makeIssueRow(issue));
    }
    for (const QPointer<QWidget>& row : std::as_const(shown_)) {
        // The rows were created without a parent. Adding them to the layout gives them one, and
        // with it an owner.
        rows_->addWidget(row);
    }
}

// Builds one row without a parent, which refresh() then places. The object name ends in the raw
// value of the kind, so rows of different kinds can be told apart by name.
QWidget* ReadinessSection::makeIssueRow(const PelmSetupIssue& issue) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("readinessRow-") + QString::fromUtf8(rawValue(issue.kind).data()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* title =
        new SymbolLabel(symbolFor(issue.kind), issue.title, PelmTheme::textPrimary(), TextStyle::body, row);
    title->setObjectName(QStringLiteral("readinessTitle"));
    title->setWrap(false);
    layout->addWidget(title);
    layout->addStretch(1);
    auto* detail = makeCaption(issue.detail, row);
    detail->setWordWrap(false);
    detail->setObjectName(QStringLiteral("readinessDetail"));
    layout->addWidget(detail);
    // makeAction() returns a widget without a parent, so the row has to take it over here.
    QWidget* action = makeAction(issue.kind);
    action->setParent(row);
    action->setObjectName(QStringLiteral("readinessAction"));
    layout->addWidget(action);
    return row;
}

// Three kinds can be dealt with by a click and get a button. The other two, engine and
// credentials, leave the switch and get a "Review below" text instead. Either way the caller
// receives a new widget and must give it a parent.
QWidget* ReadinessSection::makeAction(PelmSetupIssue::Kind kind) {
    const auto button = [this](const QString& text, auto onClick) {
        QPushButton* action = makeProminentButton(text, PelmTheme::cyan());
        // The section is the context object, so the handler, which uses its members, is
        // disconnected if the section is destroyed first.
        connect(action, &QPushButton::clicked, this, onClick);
        return action;
    };
    switch (kind) {
        case PelmSetupIssue::Kind::microphone:
            return button(QStringLiteral("Enable"), [this] { controller_.requestMicrophone(); });
        case PelmSetupIssue::Kind::accessibility:
            return button(QStringLiteral("Open Settings"), [this] { controller_.requestAccessibility(); });
        case PelmSetupIssue::Kind::account:
            return button(QStringLiteral("Sign In"), [this] { actions_.openSignIn(); });
        case PelmSetupIssue::Kind::engine:
        case PelmSetupIssue::Kind::credentials:
            break;
    }
    auto* review = makeText(QStringLiteral("Review below"), TextStyle::caption, PelmTheme::cyan());
    QFont font = review->font();
    font.setWeight(QFont::DemiBold);
    review->setFont(font);
    review->setWordWrap(false);
    return review;
}

}  // namespace pelm
