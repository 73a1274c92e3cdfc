/*
 * Keeps the window's one page in step with the sign-in state and the welcome flag. Signals from
 * the controller and the user defaults lead to choosePage, which asks chooseRootPage for the page
 * due, returns if it is already shown and otherwise swaps it for one from makePage. The
 * onboarding's finished callback only stores the flag; the change notice of the defaults then
 * brings the switch.
 */
#include "app/root/DashboardContainer.h"

#include <utility>

#include <QLabel>
#include <QVBoxLayout>

#include "app/account/AccountAccessSheet.h"
#include "app/account/AccountGateView.h"
#include "app/controller/UiController.h"
#include "app/design/PageBackground.h"
#include "app/design/PelmTheme.h"
#include "app/design/Typography.h"
#include "app/design/UserDefaults.h"
#include "app/root/BusySpinner.h"

namespace pelm {

DashboardContainer::DashboardContainer(UiController& controller, UserDefaults& defaults,
                                       RootPageFactories pages, QWidget* parent)
    : QWidget(parent)
    , controller_(controller)
    , defaults_(defaults)
    , pages_(std::move(pages))
    , signInSheet_(accountAccessSheetFactory(controller)) {
    setObjectName(QStringLiteral("dashboardContainer"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    connect(&controller_, &UiController::authStateResolvedChanged, this, &DashboardContainer::choosePage);
    connect(&controller_, &UiController::isSignedInChanged, this, &DashboardContainer::choosePage);
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == UserDefaults::hasSeenWelcome) {
            choosePage();
        }
    });
    // The first choice is made here, so that shown_ holds a value before anyone can call
    // shownPage(), which dereferences it unchecked.
    choosePage();
}

DashboardContainer::~DashboardContainer() = default;

void DashboardContainer::choosePage() {
    const RootPage choice = chooseRootPage(controller_.authStateResolved(),
                                           defaults_.boolean(UserDefaults::hasSeenWelcome, false),
                                           controller_.accountAccessGranted());
    // An empty shown_ equals no page, so the first call goes on to build one. Later, a signal that
    // leaves the choice as it was keeps the page and whatever the user has open in it.
    if (shown_ == choice) {
        return;
    }
    if (page_) {
        // Later, not now: the switch may come from inside the old page (the onboarding's continue).
        page_->hide();
        // The old page lives until the event loop deletes it, so it leaves the layout now rather
        // than staying an item beside its successor.
        layout_->removeWidget(page_);
        page_->deleteLater();
    }
    // Set before makePage runs: a nested call that comes to the same choice while the page is
    // being built returns above instead of building a second one.
    shown_ = choice;
    page_ = makePage(choice);
    layout_->addWidget(page_);
    page_->show();
}

QWidget* DashboardContainer::makePage(RootPage choice) {
    switch (choice) {
        case RootPage::checking:
            return makePlaceholder();
        case RootPage::onboarding:
            if (pages_.onboarding) {
                // The callback captures the defaults, not this container, so it needs only the
                // defaults to be alive when the onboarding runs it.
                return pages_.onboarding(
                    [defaults = &defaults_] { defaults->setBoolean(UserDefaults::hasSeenWelcome, true); },
                    signInSheet_, this);
            }
            break;
        case RootPage::dashboard:
            if (pages_.dashboard) {
                return pages_.dashboard(signInSheet_, this);
            }
            break;
        case RootPage::gate:
            return new AccountGateView(signInSheet_, this);
    }
    return new PelmPageBackground(this);  // a page without a factory: the bare page background
}

QWidget* DashboardContainer::makePlaceholder() {
    auto* placeholder = new PelmPageBackground(this);
    placeholder->setObjectName(QStringLiteral("checkingAccount"));
    auto* column = new QVBoxLayout(placeholder);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(new BusySpinner(20, placeholder), 0, Qt::AlignHCenter);
    auto* label = new QLabel(QStringLiteral("Checking your Pelm account…"), placeholder);
    label->setObjectName(QStringLiteral("checkingLabel"));
    label->setFont(textStyleFont(TextStyle::body));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, PelmTheme::textSecondary());
    label->setPalette(palette);
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return placeholder;
}

}  // namespace pelm
