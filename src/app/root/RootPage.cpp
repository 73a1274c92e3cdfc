/*
 * Turns three flags into the page to show, and a page into its fixed name.
 */
#include "app/root/RootPage.h"

namespace pelm {

RootPage chooseRootPage(bool authStateResolved, bool hasSeenWelcome, bool accountAccessGranted) {
    if (!authStateResolved) {
        return RootPage::checking;
    }
    // Looked at before the account: with the sign-in resolved and access granted, an unset flag
    // still gives the onboarding.
    if (!hasSeenWelcome) {
        return RootPage::onboarding;
    }
    return accountAccessGranted ? RootPage::dashboard : RootPage::gate;
}

std::string_view rootPageName(RootPage page) {
    switch (page) {
        case RootPage::checking:
            return "checking";
        case RootPage::onboarding:
            return "onboarding";
        case RootPage::dashboard:
            return "dashboard";
        case RootPage::gate:
            return "gate";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "unknown";
}

}  // namespace pelm
