/*
 * Lets the user pick the cloud or the on-device engine, and shows under the two cards a sign-in
 * prompt or the state of the model download. State flows one way: refresh() reads the
 * UiController, the free functions turn what it holds into texts and row kinds, and the widgets
 * are set from the result. A click on a card or on Download only starts a task on the controller,
 * whose change signals lead back to refresh(). The constructor therefore builds the widgets before
 * it calls refresh() for the first time.
 */
#include "app/welcome/ModeStep.h"

#include <cmath>

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/controller/UiController.h"
#include "app/design/AccessibleRoles.h"
#include "app/design/Card.h"
#include "app/design/Launch.h"
#include "app/design/Motion.h"
#include "app/design/PelmTheme.h"
#include "app/design/Typography.h"
#include "app/welcome/ButtonStyles.h"
#include "app/welcome/OnboardingComponents.h"
#include "app/welcome/OnboardingStep.h"

namespace pelm {

// The fallback is dereferenced unchecked, so WhisperModel::defaultId must name a catalogue entry.
// Whether the fallback was taken shows only in the returned id, which download() compares with the
// stored one.
WhisperModel describedModel(const QString& storedModelId) {
    if (auto model = WhisperModel::byId(storedModelId)) {
        return *model;
    }
    return *WhisperModel::byId(QString::fromLatin1(WhisperModel::defaultId.data(),
                                                   static_cast<qsizetype>(WhisperModel::defaultId.size())));
}

// The first condition that holds decides. Signed out wins over the rest, so an installed model
// still reads "Sign in required", and installed wins over a running download of the same id. With
// none of them the text offers the download with the model's size.
QString localModelFootnote(bool isSignedIn, const StoredEngineSettings& settings,
                           const std::set<QString>& installedModelIds,
                           const std::map<QString, double>& downloadProgress) {
    const WhisperModel model = describedModel(settings.offlineModelId);
    if (!isSignedIn) {
        return QStringLiteral("Sign in required");
    }
    if (installedModelIds.contains(settings.offlineModelId)) {
        return model.displayName + QStringLiteral(" is ready");
    }
    if (downloadProgress.contains(settings.offlineModelId)) {
        return QStringLiteral("Downloading on-device model");
    }
    return model.displayName + QStringLiteral(" · ") + model.sizeLabel() + QStringLiteral(" download");
}

// The clamp comes before the scaling, so -0.1 gives "0%" and 1.2 gives "100%". Rounding down keeps
// "100%" for a full fraction: 0.999 becomes 99.9 and then "99%".
QString downloadPercentText(double fraction) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    return QString::number(static_cast<int>(std::floor(clamped * 100))) + QLatin1Char('%');
}

// Sign-in comes first whatever the mode is. In local mode the download row stays even when the
// model is installed, and then shows its ready part.
ModeStepRow modeStepRow(bool isSignedIn, EngineMode mode) {
    if (!isSignedIn) {
        return ModeStepRow::signIn;
    }
    return mode == EngineMode::local ? ModeStepRow::download : ModeStepRow::none;
}

// A running download is looked for first, so an id that is both installed and in the progress map
// shows the bar. Only the key counts, not its value: an entry at 0.0 already means progress.
DownloadRowKind downloadRowKind(const StoredEngineSettings& settings,
                                const std::set<QString>& installedModelIds,
                                const std::map<QString, double>& downloadProgress) {
    if (downloadProgress.contains(settings.offlineModelId)) {
        return DownloadRowKind::progress;
    }
    return installedModelIds.contains(settings.offlineModelId) ? DownloadRowKind::ready
                                                               : DownloadRowKind::required;
}

// ---- EngineCard

EngineCard::EngineCard(const QString& icon, const QString& title, const QString& badge, const QString& detail,
                       QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    // Checkable only to hold the chosen state. The empty nextCheckState() keeps a click from
    // toggling it, which leaves setSelected() to change it.
    setCheckable(true);
    exposeAsRadioButton(*this);
    // The keyboard reaches it, a click does not move the focus (and its ring) there.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(190);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    iconLabel_ = symbolLabel(icon, PelmTheme::textMuted(), 28, this);
    header->addWidget(iconLabel_);
    header->addStretch(1);
    QFont badgeFont = systemFont(10, QFont::Bold);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    auto* capsule = new RoundedPanel(11, this);
    capsule->setFill(QBrush(PelmTheme::elevated()));
    auto* capsuleLayout = new QHBoxLayout(capsule);
    capsuleLayout->setContentsMargins(8, 5, 8, 5);
    badge_ = textLabel(badge, badgeFont, PelmTheme::textSecondary(), capsule);
    badge_->setObjectName(QStringLiteral("badge"));
    capsuleLayout->addWidget(badge_);
    header->addWidget(capsule);
    column->addLayout(header);

    QFont titleFont = textStyleFont(TextStyle::title2);
    titleFont.setWeight(QFont::Bold);
    column->addWidget(textLabel(title, titleFont, PelmTheme::textPrimary(), this));
    column->addWidget(
        textLabel(detail, textStyleFont(TextStyle::callout), PelmTheme::textSecondary(), this, true));
    column->addStretch(1);

    auto* footRow = new QHBoxLayout;
    footRow->setSpacing(6);
    QFont footFont = textStyleFont(TextStyle::caption);
    footFont.setWeight(QFont::Medium);
    // As high as a line of the footnote, so symbol and text look level. restyle() reads this size
    // back from the label's width.
    footnoteSymbol_ = symbolLabel(QStringLiteral("circle"), PelmTheme::textSecondary(),
                                  QFontMetrics(footFont).height(), this);
    footRow->addWidget(footnoteSymbol_);
    footnote_ = textLabel(QString(), footFont, PelmTheme::textSecondary(), this);
    footnote_->setObjectName(QStringLiteral("footnote"));
    footRow->addWidget(footnote_, 1);
    column->addLayout(footRow);

    // restyle() casts the card's effect to this type to recolour it, so no other effect may take
    // its place: setGraphicsEffect() would delete this one.
    auto* glow = new QGraphicsDropShadowEffect(this);
    glow->setOffset(0, 0);
    glow->setBlurRadius(20);
    setGraphicsEffect(glow);
    // Comes last because restyle() uses the symbols, the labels and the glow. A new card is
    // unchecked and so gets the unselected look.
    restyle();
}

// The layout gives the width, and the height too unless it is below 190: content of 150 gives 190,
// content of 230 gives 230.
QSize EngineCard::sizeHint() const {
    QSize hint = layout()->sizeHint();
    return {hint.width(), std::max(190, hint.height())};
}

QSize EngineCard::minimumSizeHint() const {
    QSize hint = layout()->minimumSize();
    return {hint.width(), std::max(190, hint.height())};
}

void EngineCard::setFootnote(const QString& footnote) {
    footnote_->setText(footnote);
}

QString EngineCard::footnote() const {
    return footnote_->text();
}

// refresh() calls this on each controller change, so an unchanged state skips the redrawing of
// symbols and palettes. setChecked() emits toggled but not clicked, so it cannot start another
// engine switch.
void EngineCard::setSelected(bool selected) {
    if (isChecked() != selected) {
        setChecked(selected);
        restyle();
    }
}

// Derives the whole look from isChecked(), so it must run after each change of that state.
void EngineCard::restyle() {
    const bool selected = isChecked();
    const QColor accent = selected ? PelmTheme::cyan() : PelmTheme::textSecondary();
    setSymbol(iconLabel_, icon_, selected ? PelmTheme::cyan() : PelmTheme::textMuted(), 28);
    for (QLabel* label : {badge_, footnote_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, accent);
        label->setPalette(palette);
    }
    setSymbol(footnoteSymbol_, selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
              accent, footnoteSymbol_->width());
    // An unselected card keeps the effect and only makes it transparent, so there is always one
    // here to recolour.
    static_cast<QGraphicsDropShadowEffect*>(graphicsEffect())
        ->setColor(selected ? withOpacity(PelmTheme::cyan(), 0.06) : QColor(Qt::transparent));
    update();
}

void EngineCard::paintEvent(QPaintEvent*) {
    const bool selected = isChecked();
    QPainter painter(this);
    paintRoundedPanel(
        painter, rect(), 18,
        selected ? withOpacity(PelmTheme::cyan(), 0.065) : withOpacity(PelmTheme::surface(), 0.66),
        selected ? withOpacity(PelmTheme::cyan(), 0.42) : PelmTheme::hairline(), selected ? 1.5 : 1);
    // Drawn after the panel, which would otherwise cover the ring.
    if (hasFocus()) {
        paintFocusRing(painter, rect(), 18);
    }
}

// ---- ModeStep

ModeStep::ModeStep(UiController& controller, std::function<void()> showSignIn, QWidget* parent)
    : QWidget(parent), controller_(controller), showSignIn_(std::move(showSignIn)) {
    auto [content, column] = makeStepColumn(this, QStringLiteral("Choose where transcription runs"), 18);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    cloud_ = new EngineCard(QStringLiteral("cloud.fill"), QStringLiteral("Pelm Cloud"),
                            QStringLiteral("BEST WRITING"),
                            QStringLiteral("Polished text · Internet required · Audio processed remotely · "
                                           "Vocabulary supported"),
                            content);
    cloud_->setObjectName(QStringLiteral("cloudCard"));
    local_ = new EngineCard(
        QStringLiteral("lock.laptopcomputer"), QStringLiteral("On-device"), QStringLiteral("MOST PRIVATE"),
        QStringLiteral("Plain transcript · Works offline after sign-in · Audio stays on your "
                       "computer · Vocabulary unavailable"),
        content);
    local_->setObjectName(QStringLiteral("localCard"));
    cards->addWidget(cloud_, 1, Qt::AlignTop);
    cards->addWidget(local_, 1, Qt::AlignTop);
    column->addLayout(cards);

    // Sign-in prompt.
    auto* signIn = new RoundedPanel(12, content);
    signIn->setObjectName(QStringLiteral("signInRow"));
    signIn->setFill(QBrush(PelmTheme::elevated()));
    auto* signInLayout = new QHBoxLayout(signIn);
    signInLayout->setContentsMargins(12, 12, 12, 12);
    signInLayout->setSpacing(12);
    QFont promptFont = textStyleFont(TextStyle::callout);
    promptFont.setWeight(QFont::Medium);
    signInLayout->addWidget(symbolTextLabel(QStringLiteral("person.crop.circle.badge.exclamationmark"),
                                            QStringLiteral("Sign in to unlock transcription"), promptFont,
                                            PelmTheme::textSecondary(), signIn));
    signInLayout->addStretch(1);
    auto* signInButton =
        prominentButton(QStringLiteral("Sign in"), PelmTheme::blue(), ControlSize::regular, signIn);
    signInButton->setObjectName(QStringLiteral("signIn"));
    signInLayout->addWidget(signInButton);
    // Called without a check, as in chooseCloud() and chooseLocal(). An empty std::function throws
    // when called, so the owner has to pass a real one.
    connect(signInButton, &QPushButton::clicked, this, [this] { showSignIn_(); });
    signInRow_ = signIn;
    column->addWidget(signIn);

    // Download row: one of three parts shows.
    downloadRow_ = new RoundedPanel(12, content);
    downloadRow_->setObjectName(QStringLiteral("downloadRow"));
    downloadRow_->setFill(QBrush(PelmTheme::elevated()));
    auto* rowLayout = new QHBoxLayout(downloadRow_);
    rowLayout->setContentsMargins(10, 10, 10, 10);
    rowLayout->setSpacing(10);

    // The three parts share one layout. Hidden widgets take no room in it, so the visible part has
    // the row to itself.
    progressPart_ = new QWidget(downloadRow_);
    auto* progressLayout = new QHBoxLayout(progressPart_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(10);
    progressBar_ = new QProgressBar(progressPart_);
    // A thousand steps move the bar more finely than the percent text: 0.125 sets the bar to 125
    // while the label reads "12%".
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setMaximumHeight(6);
    progressLayout->addWidget(progressBar_, 1);
    QFont digits = textStyleFont(TextStyle::caption);
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    percent_ = textLabel(QString(), digits, PelmTheme::textSecondary(), progressPart_);
    percent_->setObjectName(QStringLiteral("percent"));
    progressLayout->addWidget(percent_);
    rowLayout->addWidget(progressPart_, 1);

    readyPart_ = symbolTextLabel(QStringLiteral("checkmark.circle.fill"),
                                 QStringLiteral("Ready for offline dictation"),
                                 textStyleFont(TextStyle::body), PelmTheme::success(), downloadRow_);
    readyPart_->setObjectName(QStringLiteral("ready"));
    rowLayout->addWidget(readyPart_, 1, Qt::AlignLeft);

    requiredPart_ = new QWidget(downloadRow_);
    auto* requiredLayout = new QHBoxLayout(requiredPart_);
    requiredLayout->setContentsMargins(0, 0, 0, 0);
    auto* requiredTexts = new QVBoxLayout;
    requiredTexts->setSpacing(2);
    QFont strong = textStyleFont(TextStyle::caption);
    strong.setWeight(QFont::DemiBold);
    requiredTexts->addWidget(
        textLabel(QStringLiteral("Download required"), strong, PelmTheme::textPrimary(), requiredPart_));
    requiredSize_ =
        textLabel(QString(), textStyleFont(TextStyle::caption), PelmTheme::textSecondary(), requiredPart_);
    requiredSize_->setObjectName(QStringLiteral("requiredSize"));
    requiredTexts->addWidget(requiredSize_);
    requiredLayout->addLayout(requiredTexts);
    requiredLayout->addStretch(1);
    auto* downloadButton =
        prominentButton(QStringLiteral("Download"), PelmTheme::blue(), ControlSize::small, requiredPart_);
    downloadButton->setObjectName(QStringLiteral("download"));
    requiredLayout->addWidget(downloadButton);
    connect(downloadButton, &QPushButton::clicked, this, &ModeStep::download);
    rowLayout->addWidget(requiredPart_, 1);
    column->addWidget(downloadRow_);
    // Pairs with the stretch that makeStepColumn() puts above the heading, so the content stands
    // centred between the two.
    column->addStretch(1);

    connect(cloud_, &QAbstractButton::clicked, this, &ModeStep::chooseCloud);
    connect(local_, &QAbstractButton::clicked, this, &ModeStep::chooseLocal);
    // One list can hold the four signals because their signatures match. Each of them can change a
    // footnote, a card or the row, so each leads to a full refresh().
    for (auto signal : {&UiController::isSignedInChanged, &UiController::engineSettingsChanged,
                        &UiController::installedModelIdsChanged, &UiController::downloadProgressChanged}) {
        connect(&controller_, signal, this, &ModeStep::refresh);
    }
    // Fills the texts left empty above and picks the first row, which showRow() shows without
    // animation.
    refresh();
}

// Sets everything from the controller's present values, so it does not matter which signal came or
// in what order. Both cards follow the one mode value, so at most one of them is checked.
void ModeStep::refresh() {
    const bool signedIn = controller_.isSignedIn();
    const StoredEngineSettings& settings = controller_.engineSettings();
    cloud_->setSelected(settings.mode == EngineMode::server);
    local_->setSelected(settings.mode == EngineMode::local);
    cloud_->setFootnote(signedIn ? QStringLiteral("Signed in and ready")
                                 : QStringLiteral("Sign in required"));
    local_->setFootnote(localModelFootnote(signedIn, settings, controller_.installedModelIds(),
                                           controller_.downloadProgress()));

    // Worked out even while the row is hidden, in cloud mode or signed out, so its content is
    // already right when showRow() reveals it.
    const auto kind =
        downloadRowKind(settings, controller_.installedModelIds(), controller_.downloadProgress());
    progressPart_->setVisible(kind == DownloadRowKind::progress);
    readyPart_->setVisible(kind == DownloadRowKind::ready);
    requiredPart_->setVisible(kind == DownloadRowKind::required);
    if (kind == DownloadRowKind::progress) {
        // at() throws on a missing key, but the progress kind is chosen only when the map contains
        // this same id.
        const double fraction = controller_.downloadProgress().at(settings.offlineModelId);
        progressBar_->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000));
        percent_->setText(downloadPercentText(fraction));
    }
    requiredSize_->setText(describedModel(settings.offlineModelId).sizeLabel() + QStringLiteral(" download"));
    // Has to follow setFootnote() above, because the name is read back from the card: during a
    // signed-in download it is "Downloading on-device model".
    downloadRow_->setAccessibleName(
        kind == DownloadRowKind::ready ? QStringLiteral("Ready for offline dictation") : local_->footnote());
    showRow(modeStepRow(signedIn, settings.mode));
}

void ModeStep::showRow(ModeStepRow row) {
    // Compared before row_ is overwritten. Progress signals ask for the same row again and again
    // during a download, and this keeps them from starting the entrance anew.
    const bool changed = row != row_ || !rowShown_;
    row_ = row;
    signInRow_->setVisible(row == ModeStepRow::signIn);
    downloadRow_->setVisible(row == ModeStepRow::download);
    // A change to none only hides the rows, so there is nothing to animate.
    QWidget* entering = row == ModeStepRow::signIn     ? signInRow_
                        : row == ModeStepRow::download ? downloadRow_
                                                       : nullptr;
    // The first state is shown as it is; a row that comes in later slides down from the cards while it
    // fades in (only fades under reduced motion), over the time of the engine switch.
    if (!changed || entering == nullptr || !rowShown_) {
        rowShown_ = true;
        return;
    }
    const OnboardingMotion motion = onboardingMotion(OnboardingChange::engineMode, reducedMotion());
    auto* fade = new QGraphicsOpacityEffect(entering);
    entering->setGraphicsEffect(fade);
    auto* animation = new QVariantAnimation(entering);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(motion.durationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The height the slide ends at. For a row of 48 px the value 0.5 caps it at 24 px. Under
    // reduced motion the cap is left alone and only the opacity changes.
    const int fullHeight = entering->sizeHint().height();
    const bool slides = motion.slides;
    connect(animation, &QVariantAnimation::valueChanged, entering,
            [entering, fade, fullHeight, slides](const QVariant& value) {
                fade->setOpacity(value.toReal());
                if (slides) {
                    entering->setMaximumHeight(static_cast<int>(fullHeight * value.toReal()));
                }
            });
    // Lifts the cap, since a row held at fullHeight could not grow if its content later needed
    // more room. Removing the effect lets the row paint directly again.
    connect(animation, &QAbstractAnimation::finished, entering, [entering] {
        entering->setGraphicsEffect(nullptr);
        entering->setMaximumHeight(QWIDGETSIZE_MAX);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Signed out, a click asks for sign-in and also switches the mode; the switch does not depend on
// the outcome of the sign-in.
void ModeStep::chooseCloud() {
    // The sheet opens before the mode has switched: the task below may still be running.
    if (!controller_.isSignedIn()) {
        showSignIn_();
    }
    // The task captures the controller and not the step, so its body uses no member of the step
    // after a suspension. The controller has to outlive the task.
    UiController& controller = controller_;
    launch(this, [&controller]() -> QCoro::Task<> { co_await controller.setMode(EngineMode::server); });
}

void ModeStep::chooseLocal() {
    if (!controller_.isSignedIn()) {
        showSignIn_();
    }
    UiController& controller = controller_;
    // The model is selected before the mode changes. In the other order the download row could
    // appear for the previously stored model and then change under the user.
    launch(this, [&controller]() -> QCoro::Task<> {
        const QString preferred = controller.preferredLocalModelId();
        co_await controller.selectOfflineModel(preferred);
        co_await controller.setMode(EngineMode::local);
    });
}

void ModeStep::download() {
    UiController& controller = controller_;
    // The id and the model are copied into the task, so it works on what was stored at the click
    // even if the settings change while it is suspended.
    const QString stored = controller_.engineSettings().offlineModelId;
    const WhisperModel model = describedModel(stored);
    launch(this, [&controller, stored, model]() -> QCoro::Task<> {
        // An id the catalogue does not know is downloaded as the fallback; select the fallback first, or
        // the step would keep waiting for the unknown id to be installed.
        if (model.id != stored) {
            co_await controller.selectOfflineModel(model.id);
        }
        co_await controller.downloadModel(model);
    });
}

}  // namespace pelm
