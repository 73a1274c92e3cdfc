#pragma once
// Which one page the window shows, from three values read in this order: start-up has read the stored
// sign-in (authStateResolved), the onboarding was completed or put off ("hasSeenWelcome"), and the
// account gives access (accountAccessGranted).

#include <string_view>

namespace pelm {

enum class RootPage {
    checking,    // "Checking your Pelm account…" until start-up has read the stored sign-in
    onboarding,  // the first-run onboarding, also when someone is already signed in
    dashboard,   // signed in
    gate,        // nobody signed in: the sign-in gate
};

RootPage chooseRootPage(bool authStateResolved, bool hasSeenWelcome, bool accountAccessGranted);

std::string_view rootPageName(RootPage page);

}  // namespace pelm
