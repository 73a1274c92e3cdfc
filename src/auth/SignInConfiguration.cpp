/*
 * Finds the property list, parses its top-level dictionary into a map and picks out the three
 * required strings. The search takes the first folder holding the file and hands its path to the
 * reader, which either returns a complete configuration or nothing. Parse failures and missing
 * keys are logged with the path, while a file that cannot be opened gives nothing without a log
 * entry.
 */
#include "auth/SignInConfiguration.h"

#include <map>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include "auth/AuthLogging.h"
#include "core/InstalledDataFolder.h"

namespace pelm {
namespace {

// Reads the top-level dictionary's string values; values of other types are skipped whole.
std::optional<std::map<QString, QString>> topLevelStrings(QXmlStreamReader& xml) {
    if (!xml.readNextStartElement() || xml.name() != u"plist") {
        return std::nullopt;
    }
    if (!xml.readNextStartElement() || xml.name() != u"dict") {
        return std::nullopt;
    }
    std::map<QString, QString> strings;
    // The loop ends at the dictionary's closing tag but also on malformed XML, which is why
    // hasError() has to be asked afterwards. Without that check a truncated file would pass with
    // the keys read so far.
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key") {
            return std::nullopt;
        }
        // Reading the text also moves past the closing key tag, so the next start element is this
        // key's value.
        const QString key = xml.readElementText();
        // False here means that a key stands last without a value, or that the XML broke off.
        if (!xml.readNextStartElement()) {
            return std::nullopt;
        }
        if (xml.name() == u"string") {
            // A repeated key keeps its last string value.
            strings[key] = xml.readElementText();
        } else {
            // Skipping the whole element keeps keys nested in an inner dictionary from being taken
            // for top-level ones.
            xml.skipCurrentElement();
        }
    }
    if (xml.hasError()) {
        return std::nullopt;
    }
    return strings;
}

}  // namespace

std::optional<SignInConfiguration> readSignInConfiguration(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The reader pulls from the file through a pointer, so the file must be declared first and
    // outlive it.
    QXmlStreamReader xml(&file);
    const auto strings = topLevelStrings(xml);
    if (!strings) {
        qCWarning(lcFirebaseAuth).noquote()
            << "the sign-in configuration" << path << "is not an XML property list with a dictionary";
        return std::nullopt;
    }
    const auto value = [&](const char* key) -> std::optional<QString> {
        const auto found = strings->find(QString::fromLatin1(key));
        return found == strings->end() ? std::nullopt : std::optional<QString>(found->second);
    };
    const auto clientID = value("CLIENT_ID");
    const auto reversedClientID = value("REVERSED_CLIENT_ID");
    const auto apiKey = value("API_KEY");
    if (!clientID || !reversedClientID || !apiKey) {
        qCWarning(lcFirebaseAuth).noquote()
            << "the sign-in configuration" << path << "lacks CLIENT_ID, REVERSED_CLIENT_ID or API_KEY";
        return std::nullopt;
    }
    return SignInConfiguration{*clientID, *reversedClientID, *apiKey};
}

// The order is the precedence: the user's folder comes before the installed one.
QStringList signInConfigurationFolders() {
    return {
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Pelm"),
        installedDataFolder(),
    };
}

std::optional<SignInConfiguration> findSignInConfiguration(const QStringList& folders) {
    for (const QString& folder : folders) {
        const QString path = folder + u'/' + QString::fromLatin1(kSignInConfigurationFileName);
        // QFileInfo::exists follows symbolic links, so a dangling link counts as no file and the
        // search goes on.
        if (QFileInfo::exists(path)) {
            return readSignInConfiguration(path);
        }
    }
    return std::nullopt;
}

}  // namespace pelm
