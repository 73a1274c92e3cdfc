#pragma once
// The sign-in configuration: the property list "GoogleService-Info.plist" (XML form) with the
// application's OAuth client identifier, the same identifier in reversed-domain form (the scheme of the
// Google sign-in's redirect) and the sign-in service's web API key. Nothing of it is built into Pelm: the
// file is looked up in $XDG_CONFIG_HOME/Pelm/ first, then in the installed data folder.

#include <optional>

#include <QString>
#include <QStringList>

namespace pelm {

inline constexpr const char* kSignInConfigurationFileName = "GoogleService-Info.plist";

struct SignInConfiguration {
    QString googleClientID;    // CLIENT_ID
    QString reversedClientID;  // REVERSED_CLIENT_ID
    QString apiKey;            // API_KEY

    friend bool operator==(const SignInConfiguration&, const SignInConfiguration&) = default;
};

// The three values from the file at `path`; nothing when the file cannot be read, is not an XML property
// list whose top level is a dictionary, or lacks one of the three keys as a string (empty strings count).
std::optional<SignInConfiguration> readSignInConfiguration(const QString& path);

// $XDG_CONFIG_HOME/Pelm, then the installed data folder (core/InstalledDataFolder.h).
QStringList signInConfigurationFolders();

// The configuration file of the first folder that has one; nothing when none has (the first file found
// decides, even when it is unusable).
std::optional<SignInConfiguration> findSignInConfiguration(
    const QStringList& folders = signInConfigurationFolders());

}  // namespace pelm
