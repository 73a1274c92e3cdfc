/*
 * Builds a modal sheet that explains privacy in four rows of icon and text and links to the full
 * policy. The constructor does the work: it lays out the header, the rows and the link, then wires
 * the two buttons. "Done" accepts the dialog, while the link hands the page worked out from
 * websiteBase to the given openUrl and leaves the sheet open.
 */
#include "app/welcome/PrivacySheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/design/PelmTheme.h"
#include "app/design/Sheet.h"
#include "app/design/Typography.h"
#include "app/welcome/ButtonStyles.h"
#include "app/welcome/OnboardingComponents.h"

namespace pelm {

// Drops trailing slashes before appending, so the paths "", "/" and "//" all give "/privacy", and
// "/en/" gives "/en/privacy". Only the path changes: a query or fragment on the base stays in the
// result.
QUrl privacyPageUrl(const QUrl& websiteBase) {
    QUrl page = websiteBase;
    QString path = page.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    page.setPath(path + QStringLiteral("/privacy"));
    return page;
}

namespace {

// The tile is aligned to the top so it stays beside the title when the detail wraps. The stretch
// of 1 gives the texts the remaining width: in the sheet below, 560 - 2 * 28 - 32 - 14 = 458 px.
QWidget* privacyRow(const QString& icon, const QString& title, const QString& detail, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    auto* tile = new RoundedPanel(9, row);
    tile->setFixedSize(32, 32);
    tile->setFill(QBrush(withOpacity(PelmTheme::cyan(), 0.09)));
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(symbolLabel(icon, PelmTheme::cyan(), 18, tile), 0, Qt::AlignCenter);
    layout->addWidget(tile, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(textLabel(title, textStyleFont(TextStyle::headline), PelmTheme::textPrimary(), row));
    texts->addWidget(
        textLabel(detail, textStyleFont(TextStyle::callout), PelmTheme::textSecondary(), row, true));
    layout->addLayout(texts, 1);
    return row;
}

}  // namespace

PrivacySheet::PrivacySheet(QUrl websiteBase, OpenUrl openUrl, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("privacySheet"));
    setWindowTitle(QStringLiteral("Privacy"));
    // Blocks the parent window while the sheet is open, but not unrelated windows of the
    // application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(560);
    applySheetLook(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(22);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new PelmMark(42, this));
    QFont titleFont = textStyleFont(TextStyle::title2);
    titleFont.setWeight(QFont::Bold);
    header->addWidget(
        textLabel(QStringLiteral("Privacy, in plain language"), titleFont, PelmTheme::textPrimary(), this));
    header->addStretch(1);
    auto* done = borderedButton(QStringLiteral("Done"), ControlSize::regular, this);
    done->setObjectName(QStringLiteral("done"));
    // Lets Enter close the sheet.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    column->addLayout(header);

    column->addWidget(
        privacyRow(QStringLiteral("mic.badge.plus"), QStringLiteral("You choose when Pelm listens"),
                   QStringLiteral("The microphone is active only while you’re dictating."), this));
    column->addWidget(
        privacyRow(QStringLiteral("cloud"), QStringLiteral("Choose on-device or cloud processing"),
                   QStringLiteral("Cloud audio is encrypted, processed immediately, and deleted after "
                                  "processing. On-device mode keeps speech processing on this computer."),
                   this));
    column->addWidget(
        privacyRow(QStringLiteral("internaldrive"), QStringLiteral("Recording history is your choice"),
                   QStringLiteral("Saved audio stays in Pelm’s local app data. Disable future recordings "
                                  "in Settings or delete existing recordings from History."),
                   this));
    column->addWidget(
        privacyRow(QStringLiteral("gearshape.2"), QStringLiteral("Your desktop remains in control"),
                   QStringLiteral("Microphone and Accessibility access can be reviewed or revoked in "
                                  "your desktop’s settings at any time."),
                   this));

    QFont linkFont = textStyleFont(TextStyle::callout);
    linkFont.setWeight(QFont::DemiBold);
    auto* link =
        linkButton(QStringLiteral("Read the full privacy policy"), linkFont, PelmTheme::cyan(), this);
    link->setObjectName(QStringLiteral("privacyPolicy"));
    // Push buttons in a QDialog are auto-default, so with focus on the link Enter would open the
    // policy; turning that off leaves Enter to "Done".
    link->setAutoDefault(false);
    // The page is worked out once, here, and the closure owns both it and openUrl, so a later
    // click doesn't depend on the constructor's arguments. openUrl is called without a check, so
    // the caller must pass something callable that stays valid as long as the sheet.
    connect(link, &QPushButton::clicked, this,
            [page = privacyPageUrl(websiteBase), openUrl = std::move(openUrl)] { openUrl(page); });
    column->addWidget(link, 0, Qt::AlignLeft);
}

}  // namespace pelm
