#pragma once
// The window root: the content of the window titled "Pelm". It shows exactly one page, chosen by
// chooseRootPage from the controller's authStateResolved and accountAccessGranted and the user default
// "hasSeenWelcome", and chooses again whenever one of them changes: the placeholder while start-up reads
// the stored sign-in, then the onboarding, the dashboard or the sign-in gate. A page is built only when
// the choice changes, and the page it replaces is deleted with everything it held.
//
// The onboarding and the dashboard come from factories, so that the root needs none of their
// dependencies (the shell passes the real views, tests light ones). The root owns the one sign-in sheet
// factory and hands it to every page that opens the sheet.

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "app/design/Sheet.h"
#include "app/root/RootPage.h"

class QVBoxLayout;

namespace pelm {

class UiController;
class UserDefaults;

// An empty factory gives the bare page background in that page's place.
struct RootPageFactories {
    // The onboarding over `parent`. It runs `finished` when the user completes or puts off the setup,
    // which stores "hasSeenWelcome" as true. Its engine step opens `signInSheet`.
    std::function<QWidget*(std::function<void()> finished, SheetFactory signInSheet, QWidget* parent)>
        onboarding;
    // The dashboard over `parent`; its settings page opens `signInSheet`.
    std::function<QWidget*(SheetFactory signInSheet, QWidget* parent)> dashboard;
};

class DashboardContainer : public QWidget {
    Q_OBJECT

public:
    // The references must outlive the root.
    DashboardContainer(UiController& controller, UserDefaults& defaults, RootPageFactories pages,
                       QWidget* parent = nullptr);
    ~DashboardContainer() override;

    // Makes the sign-in sheet (AccountAccessSheet over the controller) for every window that asks for it.
    const SheetFactory& signInSheetFactory() const noexcept { return signInSheet_; }

    RootPage shownPage() const noexcept { return *shown_; }
    QWidget* page() const noexcept { return page_; }

private:
    void choosePage();
    QWidget* makePage(RootPage choice);
    QWidget* makePlaceholder();

    UiController& controller_;
    UserDefaults& defaults_;
    RootPageFactories pages_;
    SheetFactory signInSheet_;
    QVBoxLayout* layout_ = nullptr;
    std::optional<RootPage> shown_;
    QPointer<QWidget> page_;
};

}  // namespace pelm
