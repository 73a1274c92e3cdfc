/*
 * Starts from the built-in repository addresses and lets two settings keys replace them
 * independently. A refused value is logged and leaves its default in place, so the result is
 * complete whatever the settings hold.
 */
#include "whisper/WhisperDownloadBases.h"

#include <QHostAddress>

#include "whisper/WhisperLogging.h"

namespace pelm {
namespace {

// https anywhere, plain http only to this computer (a local mirror or a test server).
bool isTrustedBase(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == u"https") {
        return true;
    }
    if (url.scheme() != u"http") {
        return false;
    }
    const QHostAddress address(url.host());
    return url.host() == u"localhost" || (!address.isNull() && address.isLoopback());
}

void applyOverride(QUrl& base, const QSettings& settings, const char* key) {
    const QString name = QStringLiteral("models/") + QString::fromLatin1(key);
    if (!settings.contains(name)) {
        return;
    }
    // StrictMode makes a malformed value an invalid URL, which the check below refuses, instead of
    // repairing it.
    const QUrl url(settings.value(name).toString(), QUrl::StrictMode);
    if (!isTrustedBase(url)) {
        qCWarning(lcWhisperModelStore).noquote()
            << "ignoring the setting" << name << ": not an https address (or http to this computer)";
        return;
    }
    base = url;
}

}  // namespace

WhisperDownloadBases WhisperDownloadBases::fromSettings(const QSettings& settings) {
    WhisperDownloadBases bases;
    applyOverride(bases.standardBase, settings, "standardBaseURL");
    applyOverride(bases.tdrzBase, settings, "tdrzBaseURL");
    return bases;
}

}  // namespace pelm
