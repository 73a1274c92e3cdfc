#pragma once
// The privacy explanation in plain language, as a window-modal sheet: when the microphone listens,
// where speech is processed, where recordings stay, and that the desktop's permissions stay in the
// user's hands, with a link to the full privacy page on the product's web site.

#include <functional>

#include <QDialog>
#include <QUrl>

namespace pelm {

// The full privacy page: the web site's base address with the path "/privacy".
QUrl privacyPageUrl(const QUrl& websiteBase);

class PrivacySheet : public QDialog {
    Q_OBJECT

public:
    using OpenUrl = std::function<void(const QUrl&)>;

    // `openUrl` opens the page in the desktop's browser.
    PrivacySheet(QUrl websiteBase, OpenUrl openUrl, QWidget* parent = nullptr);
};

}  // namespace pelm
