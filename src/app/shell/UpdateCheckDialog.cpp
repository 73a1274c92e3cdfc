/*
 * Builds the message box for one update result and returns it unshown, with the caller as owner.
 * The outcome picks the icon, texts and buttons; only an available update gets custom buttons, and
 * its download button calls the page opener. A missing opener is replaced first, so the button
 * handler can call it without a check.
 */
#include "app/shell/UpdateCheckDialog.h"

#include <QDesktopServices>
#include <QPushButton>

namespace pelm {

std::unique_ptr<QMessageBox> makeUpdateCheckDialog(const UpdateCheckResult& result, QWidget* parent,
                                                   std::function<bool(const QUrl&)> openPage) {
    if (!openPage) {
        openPage = [](const QUrl& page) {
            return QDesktopServices::openUrl(page);
        };
    }
    auto dialog = std::make_unique<QMessageBox>(parent);
    dialog->setObjectName(QStringLiteral("updateCheckDialog"));
    dialog->setWindowTitle(QStringLiteral("Software Update"));
    switch (result.outcome) {
        case UpdateCheckResult::Outcome::upToDate:
            dialog->setIcon(QMessageBox::Information);
            dialog->setText(QStringLiteral("You're up to date!"));
            dialog->setInformativeText(QStringLiteral("Pelm %1 is currently the newest version available.")
                                           .arg(result.currentVersion));
            dialog->setStandardButtons(QMessageBox::Ok);
            break;
        // This outcome requires result.update to hold a value, as it is read here without a test.
        case UpdateCheckResult::Outcome::updateAvailable: {
            dialog->setIcon(QMessageBox::Information);
            dialog->setText(QStringLiteral("A new version of Pelm is available!"));
            // Passing both versions in one call fills the two places at once, so a percent sign
            // inside the first version is not taken for a place to fill.
            dialog->setInformativeText(QStringLiteral("Pelm %1 is now available; you have %2.")
                                           .arg(result.update->version, result.currentVersion));
            QPushButton* download =
                dialog->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
            download->setObjectName(QStringLiteral("openDownloadPage"));
            // As the only button with the reject role, this one also answers the Escape key.
            dialog->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
            dialog->setDefaultButton(download);
            // The page and the opener are copied because the click comes after this function has
            // returned, when the result may be gone. With the dialog as context, the connection
            // ends when the dialog does.
            QObject::connect(download, &QPushButton::clicked, dialog.get(),
                             [page = result.update->downloadPage, openPage] { openPage(page); });
            break;
        }
        case UpdateCheckResult::Outcome::failed:
            dialog->setIcon(QMessageBox::Warning);
            dialog->setText(QStringLiteral("Pelm could not check for updates."));
            dialog->setInformativeText(result.failure);
            dialog->setStandardButtons(QMessageBox::Ok);
            break;
    }
    return dialog;
}

}  // namespace pelm
