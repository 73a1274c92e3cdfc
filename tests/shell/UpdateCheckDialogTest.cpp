// The dialog of a check the user asked for, one case per outcome; the update's button opens its page.
#include <QAbstractButton>
#include <QPushButton>
#include <gmock/gmock.h>

#include "app/shell/UpdateCheckDialog.h"

namespace pelm {
namespace {

UpdateCheckResult resultOf(UpdateCheckResult::Outcome outcome) {
    UpdateCheckResult result;
    result.outcome = outcome;
    result.currentVersion = QStringLiteral("1.2.0");
    return result;
}

TEST(UpdateCheckDialog, SaysThatPelmIsUpToDate) {
    const auto dialog = makeUpdateCheckDialog(resultOf(UpdateCheckResult::Outcome::upToDate));
    EXPECT_EQ(dialog->text(), QStringLiteral("You're up to date!"));
    EXPECT_THAT(dialog->informativeText().toStdString(), ::testing::HasSubstr("Pelm 1.2.0"));
    EXPECT_EQ(dialog->buttons().size(), 1);
}

TEST(UpdateCheckDialog, OffersTheDownloadPageOfAnUpdate) {
    auto result = resultOf(UpdateCheckResult::Outcome::updateAvailable);
    const QUrl page(QStringLiteral("https://pelm.example/download/1.3.0"));
    result.update = AppcastItem{QStringLiteral("1.3.0"), page};
    QList<QUrl> opened;
    const auto dialog = makeUpdateCheckDialog(result, nullptr, [&](const QUrl& url) {
        opened << url;
        return true;
    });
    EXPECT_THAT(dialog->informativeText().toStdString(), ::testing::HasSubstr("Pelm 1.3.0 is now available"));
    EXPECT_THAT(dialog->informativeText().toStdString(), ::testing::HasSubstr("you have 1.2.0"));

    ASSERT_EQ(dialog->buttons().size(), 2);
    QAbstractButton* later = nullptr;
    for (QAbstractButton* button : dialog->buttons()) {
        if (button->objectName() != u"openDownloadPage") {
            later = button;
        }
    }
    later->click();
    EXPECT_TRUE(opened.isEmpty());

    auto* download = dialog->findChild<QPushButton*>(QStringLiteral("openDownloadPage"));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(dialog->defaultButton(), download);
    download->click();
    EXPECT_THAT(opened, ::testing::ElementsAre(page));
}

TEST(UpdateCheckDialog, ShowsWhyTheCheckFailed) {
    auto result = resultOf(UpdateCheckResult::Outcome::failed);
    result.failure = QStringLiteral("the update server answered with status 503");
    const auto dialog = makeUpdateCheckDialog(result);
    EXPECT_EQ(dialog->text(), QStringLiteral("Pelm could not check for updates."));
    EXPECT_EQ(dialog->informativeText(), result.failure);
    EXPECT_EQ(dialog->icon(), QMessageBox::Warning);
}

}  // namespace
}  // namespace pelm
