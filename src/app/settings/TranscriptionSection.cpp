/*
 * Builds the settings section where the user picks an engine mode and, for on-device use, a speech
 * model. The widgets keep no choice of their own: a click hands a request to the controller
 * through launch() or to the SettingsActions, and the checks move only when the controller's
 * settings do. Its change signals lead to TranscriptionSection::refresh(), which reads the
 * controller afresh and passes the update on to the cards and model rows. The parts that belong to
 * one mode are built once in the constructor and from then on only shown or hidden.
 */
#include "app/settings/TranscriptionSection.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>

#include "app/controller/UiController.h"
#include "app/design/AccessibleRoles.h"
#include "app/design/Card.h"
#include "app/design/Launch.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"
#include "app/settings/SettingsActions.h"
#include "app/settings/SettingsWidgets.h"

namespace pelm {
namespace {

// The switch has no default label, so a compiler that warns about unhandled enumerators points
// here when a mode is added. A value outside the three cases reaches the last return and leaves
// the caption blank.
QString modeDescription(EngineMode mode) {
    switch (mode) {
        case EngineMode::server:
            return QStringLiteral("Cloud speech-to-text with AI cleanup. Requires internet and sign-in.");
        case EngineMode::local:
            return QStringLiteral(
                "On-device speech-to-text. Works offline after sign-in; plain transcript, no AI cleanup.");
        case EngineMode::byok:
            return QStringLiteral(
                "Use your own STT + LLM providers. Your audio and keys stay on your device — nothing goes "
                "through Pelm's servers. Requires sign-in.");
    }
    return {};
}

// The colour comes in by value, so the caller's colour stays as it is. The alpha is a fraction
// from 0 to 1 and replaces the one the colour had instead of multiplying it.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// A model's selector: a click only asks for the model and leaves the check alone, so that assistive
// technology never hears a choice checked that the settings do not hold; the row checks it once they do.
class ModelSelector : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // QAbstractButton calls this on a click before it emits clicked(), and its default toggles a
    // checkable button. The empty body keeps the check while clicked() still goes out;
    // setChecked() does not come through here, so refresh() can still set it.
    void nextCheckState() override {}
};

}  // namespace

std::vector<WhisperModel> offeredModels() {
    std::vector<WhisperModel> models;
    // The order of this list becomes the order of the rows, since the section adds one row per
    // entry as it reads them.
    for (const char16_t* id : {u"base", u"base.en", u"small", u"small.en", u"large-v3-turbo"}) {
        if (auto model = WhisperModel::byId(QStringView(id))) {
            models.push_back(std::move(*model));
        }
    }
    return models;
}

// ---- ModeCard ----

ModeCard::ModeCard(EngineMode mode, QString title, QString symbol, QString badge, QWidget* parent)
    : QAbstractButton(parent)
    , mode_(mode)
    , title_(std::move(title))
    , symbol_(std::move(symbol))
    , badge_(std::move(badge)) {
    // The mode's raw value ends the object name and is read up to its terminating zero, so
    // rawValue() has to give zero-terminated text.
    setObjectName(QStringLiteral("modeCard-") + QString::fromUtf8(rawValue(mode).data()));
    // paintEvent() draws title_ itself; the button text is set because Qt's accessibility uses it
    // as the name when no accessible name is given.
    setText(title_);
    setAccessibleDescription(badge_);
    setCheckable(true);
    exposeAsRadioButton(*this);
    // The keyboard reaches it, a click does not move the focus (and its ring) there.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The cards share the width of their row, while the height stays at what sizeHint() gives,
    // because paintEvent() places its lines at fixed offsets.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tagSymbol(this, symbol_);
}

QSize ModeCard::sizeHint() const {
    // The height adds up what paintEvent() stacks from top to bottom: padding 12, symbol 18, gap
    // 6, title 17, gap 6, badge 13, padding 12, which makes 84. A change to one of these numbers
    // has to be made in both places, or the badge is clipped or sits off balance.
    return {160, 12 + 18 + 6 + 17 + 6 + 13 + 12};
}

void ModeCard::paintEvent(QPaintEvent*) {
    const bool selected = isChecked();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen of width 1 covers half a pixel on each side of its path. The inset of 0.5 puts the
    // outline on whole pixels, so at width 160 the sides run at 0.5 and 159.5 and fill the first
    // and last pixel column instead of being cut in half at the edge.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, 12, 12);
    painter.fillPath(shape, selected ? withAlpha(PelmTheme::cyan(), 0.08) : PelmTheme::surface());
    painter.setPen(QPen(selected ? withAlpha(PelmTheme::cyan(), 0.5) : PelmTheme::hairline(), 1));
    painter.drawPath(shape);
    if (hasFocus()) {
        paintFocusRing(painter, QRectF(rect()), 12);
    }

    const QRectF inner = QRectF(rect()).adjusted(12, 12, -12, -12);
    const QColor lineColor = selected ? PelmTheme::cyan() : PelmTheme::textSecondary();
    paintSymbol(painter, symbol_, QRectF(inner.left(), inner.top(), 18, 18), lineColor);
    // QRectF::right() is left plus width, without the offset of one that QRect has. At card width
    // 160 the inner area ends at 148, and the mark spans 130 to 148.
    paintSymbol(painter, selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                QRectF(inner.right() - 18, inner.top(), 18, 18), lineColor);
    // With the padding of 12, the title starts at 12 + 18 + 6 = 36 and the badge at 36 + 17 + 6 =
    // 59. The badge ends at 72, which leaves the lower padding of 12 in a card 84 high.
    qreal y = inner.top() + 18 + 6;
    painter.setFont(textStyleFont(TextStyle::headline));
    painter.setPen(PelmTheme::textPrimary());
    painter.drawText(QRectF(inner.left(), y, inner.width(), 17), Qt::AlignLeft | Qt::AlignVCenter, title_);
    y += 17 + 6;
    painter.setFont(textStyleFont(TextStyle::caption));
    painter.setPen(PelmTheme::textSecondary());
    painter.drawText(QRectF(inner.left(), y, inner.width(), 13), Qt::AlignLeft | Qt::AlignVCenter, badge_);
}

// ---- ModelRow ----

ModelRow::ModelRow(WhisperModel model, UiController& controller, SettingsActions& actions, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), controller_(controller) {
    setObjectName(QStringLiteral("modelRow-") + model_.id);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    selector_ = new ModelSelector(this);
    selector_->setObjectName(QStringLiteral("modelSelector"));
    selector_->setAutoRaise(true);
    selector_->setIconSize(QSize(18, 18));
    selector_->setCursor(Qt::PointingHandCursor);
    // A radio button checked while its model is the selected one; a click only asks for the model. Its
    // symbol shows the check, so the checked state draws no pressed panel; the keyboard's focus a ring.
    selector_->setCheckable(true);
    exposeAsRadioButton(*selector_);
    selector_->setStyleSheet(QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: 6px;"
                                            " background: transparent; padding: 1px; }"
                                            "QToolButton:focus { border-color: %1; }")
                                 .arg(PelmTheme::blue().name()));
    // Only an icon: the name says what it does to which model for assistive technology (rows of one size
    // differ only in their variant), the description its size (and, until it is there, why it cannot be
    // chosen: refresh()).
    details_ = model_.variantLabel() + QStringLiteral(" · ") + model_.sizeLabel();
    const QString spokenName =
        model_.displayName + QStringLiteral(" (") + model_.variantLabel() + QLatin1Char(')');
    selector_->setAccessibleName(QStringLiteral("Select ") + spokenName);
    // The installed models are looked up at the moment of the click, as they can change after the
    // row is built. For a model that is not installed the click does nothing; the download button
    // is the way to get it.
    connect(selector_, &QToolButton::clicked, this, [this] {
        if (!controller_.installedModelIds().contains(model_.id)) {
            return;
        }
        // The task captures the controller and a copy of the id instead of the row, so its body
        // reads no member of ModelRow after it has been suspended.
        launch(this, [&controller = controller_, id = model_.id]() -> QCoro::Task<> {
            co_await controller.selectOfflineModel(id);
        });
    });
    layout->addWidget(selector_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = makeText(model_.displayName, TextStyle::body, PelmTheme::textPrimary(), this);
    name->setWordWrap(false);
    texts->addWidget(name);
    auto* detail = makeCaption(details_, this);
    detail->setWordWrap(false);
    detail->setObjectName(QStringLiteral("modelDetail"));
    texts->addWidget(detail);
    layout->addLayout(texts);
    layout->addStretch(1);

    // The order of the addWidget() calls below fixes the page numbers that refresh() uses: 0
    // progress, 1 selected, 2 installed, 3 download. A page put in between shifts the later ones,
    // and the numbers in refresh() have to follow.
    trailing_ = new QStackedWidget(this);
    trailing_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("progress"));
    // A thousand steps let refresh() show a fraction to a tenth of a percent, as QProgressBar
    // takes whole numbers only.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedSize(80, 6);
    progress_->setAccessibleName(QStringLiteral("Downloading ") + spokenName);
    // The stack stretches its current page over its whole area, so the bar of 80 by 6 sits in a
    // box that centres it vertically.
    auto* progressBox = new QWidget;
    // The box bears the same object name as the bar inside it, because refresh() publishes the
    // page's name. A search by name alone can therefore meet either of them; one for QProgressBar
    // finds the bar. The download page and its button share a name in the same way.
    progressBox->setObjectName(QStringLiteral("progress"));
    auto* progressLayout = new QHBoxLayout(progressBox);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(progress_, 0, Qt::AlignVCenter);
    trailing_->addWidget(progressBox);

    auto* selected = makeText(QStringLiteral("Selected"), TextStyle::caption, PelmTheme::success());
    // The label's own font is copied and only its weight changed, so the caption size stays.
    QFont semibold = selected->font();
    semibold.setWeight(QFont::DemiBold);
    selected->setFont(semibold);
    selected->setObjectName(QStringLiteral("selected"));
    selected->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    trailing_->addWidget(selected);

    auto* installed = new QWidget;
    installed->setObjectName(QStringLiteral("installed"));
    auto* installedLayout = new QHBoxLayout(installed);
    installedLayout->setContentsMargins(0, 0, 0, 0);
    installedLayout->setSpacing(8);
    installedLayout->addStretch(1);
    installedLayout->addWidget(
        makeText(QStringLiteral("Installed"), TextStyle::caption, PelmTheme::success()));
    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("modelRemove"));
    remove->setAutoRaise(true);
    remove->setIcon(symbolIcon(QStringLiteral("trash"), PelmTheme::error()));
    tagSymbol(remove, QStringLiteral("trash"));
    remove->setToolTip(QStringLiteral("Remove ") + model_.displayName);
    remove->setAccessibleName(QStringLiteral("Remove ") + spokenName);
    remove->setAccessibleDescription(details_);
    // Capturing the reference parameter binds to the SettingsActions object itself, so the handler
    // stays valid after the constructor returns, but that object has to live as long as the row
    // can be clicked.
    connect(remove, &QToolButton::clicked, this, [this, &actions] { actions.confirmRemoveModel(model_); });
    installedLayout->addWidget(remove);
    trailing_->addWidget(installed);

    auto* download = makeLinkButton(QStringLiteral("Download"));
    download->setObjectName(QStringLiteral("download"));
    download->setAccessibleName(QStringLiteral("Download ") + spokenName);
    download->setAccessibleDescription(details_);
    // This handler needs no check of the model's state, because refresh() shows the download page
    // only while the model is neither installed nor being downloaded.
    connect(download, &QPushButton::clicked, this, [this] {
        launch(this, [&controller = controller_, model = model_]() -> QCoro::Task<> {
            co_await controller.downloadModel(model);
        });
    });
    auto* downloadBox = new QWidget;
    downloadBox->setObjectName(QStringLiteral("download"));
    auto* downloadLayout = new QHBoxLayout(downloadBox);
    downloadLayout->setContentsMargins(0, 0, 0, 0);
    downloadLayout->addStretch(1);
    downloadLayout->addWidget(download);
    trailing_->addWidget(downloadBox);
    // A fixed width keeps the trailing parts of all rows aligned and stops the row from shifting
    // when the page changes.
    trailing_->setFixedWidth(110);
    layout->addWidget(trailing_);
    // This has to come last: refresh() sets the selector and the bar and picks one of the four
    // pages by its number, so all of them must exist.
    refresh();
}

// Derives everything that varies in the row from the controller, so it can be called at any time
// and as often as wanted. A running download outranks the other states: a model that is installed
// and selected but has a progress entry still shows the bar.
void ModelRow::refresh() {
    const bool installed = controller_.installedModelIds().contains(model_.id);
    const bool selected = controller_.engineSettings().offlineModelId == model_.id;
    const auto& downloads = controller_.downloadProgress();
    const auto progress = downloads.find(model_.id);
    const QString symbol = selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle");
    selector_->setChecked(selected);
    selector_->setAccessibleDescription(installed ? details_ : details_ + QStringLiteral(", not downloaded"));
    selector_->setIcon(symbolIcon(symbol, selected ? PelmTheme::cyan() : PelmTheme::textSecondary()));
    tagSymbol(selector_, symbol);
    // Page 3, the download button, remains when none of the cases below applies. That includes a
    // model that is selected but not installed: its selector shows the check while the trailing
    // part offers the download.
    int page = 3;
    if (progress != downloads.end()) {
        // A fraction of 0.25 becomes 250 and one of 1.3 becomes 1000. Without the clamp a value
        // beyond the range would be ignored by QProgressBar and the bar would keep its old
        // position.
        progress_->setValue(static_cast<int>(std::clamp(progress->second, 0.0, 1.0) * 1000));
        page = 0;
    } else if (installed && selected) {
        page = 1;
    } else if (installed) {
        page = 2;
    }
    trailing_->setCurrentIndex(page);
    // The property takes the object name of the page shown, so a page without a name would leave
    // it empty.
    setProperty("trailing", trailing_->currentWidget()->objectName());
}

// ---- TranscriptionSection ----

TranscriptionSection::TranscriptionSection(UiController& controller, SettingsActions& actions,
                                           QWidget* ownKeys, QWidget* parent)
    : QWidget(parent), controller_(controller), actions_(actions), ownKeys_(ownKeys) {
    SettingsGroup* group = SettingsGroup::fill(this, QStringLiteral("Transcription"));

    // The cards are one group to assistive technology, named by the section's header above them.
    auto* cards = new QWidget(this);
    cards->setObjectName(QStringLiteral("modeCards"));
    cards->setAccessibleName(QStringLiteral("Transcription"));
    exposeAsGroup(*cards);
    auto* cardRow = new QHBoxLayout(cards);
    cardRow->setContentsMargins(0, 0, 0, 0);
    cardRow->setSpacing(10);
    struct CardText {
        EngineMode mode;
        const char* title;
        const char* symbol;
        const char* badge;
    };
    const std::array<CardText, 3> texts{{
        {EngineMode::server, "Pelm Cloud", "cloud.fill", "Best writing"},
        {EngineMode::local, "On-device", "lock.laptopcomputer", "Most private"},
        {EngineMode::byok, "Your keys", "key.fill", "Advanced"},
    }};
    // cards_ has three places, just as texts has. A further mode needs a larger array in the
    // header too, or the index runs past its end.
    for (std::size_t index = 0; index < texts.size(); ++index) {
        const CardText& text = texts[index];
        auto* card = new ModeCard(text.mode, QString::fromUtf8(text.title), QString::fromUtf8(text.symbol),
                                  QString::fromUtf8(text.badge), cards);
        // The mode is captured by value because texts and the reference into it are gone once the
        // constructor returns.
        connect(card, &ModeCard::clicked, this, [this, mode = text.mode] { cardClicked(mode); });
        cards_[index] = card;
        cardRow->addWidget(card);
    }
    group->addRow(cards);

    description_ = makeCaption({}, this);
    description_->setObjectName(QStringLiteral("modeDescription"));
    group->addRow(description_);

    localModels_ = new QWidget(this);
    localModels_->setObjectName(QStringLiteral("localModels"));
    localModels_->setAccessibleName(QStringLiteral("On-device models"));
    exposeAsGroup(*localModels_);
    auto* modelsLayout = new QVBoxLayout(localModels_);
    modelsLayout->setContentsMargins(0, 0, 0, 0);
    modelsLayout->setSpacing(10);
    modelsLayout->addWidget(makeText(QStringLiteral("On-device models"), TextStyle::headline,
                                     PelmTheme::textPrimary(), localModels_));
    // The temporary vector lives until the loop ends and is then dropped, so each model can be
    // moved out of it into its row.
    for (WhisperModel& model : offeredModels()) {
        auto* row = new ModelRow(std::move(model), controller_, actions_, localModels_);
        // rows_ only remembers the rows for refresh(); localModels_ is their parent and deletes
        // them.
        rows_.push_back(row);
        modelsLayout->addWidget(row);
    }
    modelsLayout->addWidget(makeText(QStringLiteral("Custom Vocabulary is unavailable in on-device mode."),
                                     TextStyle::caption, PelmTheme::warning(), localModels_));
    group->addRow(localModels_);

    localSignIn_ = new QWidget(this);
    localSignIn_->setObjectName(QStringLiteral("localSignIn"));
    auto* signInLayout = new QHBoxLayout(localSignIn_);
    signInLayout->setContentsMargins(0, 0, 0, 0);
    auto* prompt =
        new SymbolLabel(QStringLiteral("lock.fill"), QStringLiteral("Sign in to unlock on-device models"),
                        PelmTheme::textSecondary(), TextStyle::body, localSignIn_);
    prompt->setWrap(false);
    signInLayout->addWidget(prompt);
    signInLayout->addStretch(1);
    auto* signIn = makeProminentButton(QStringLiteral("Sign In"), PelmTheme::cyan(), localSignIn_);
    signIn->setObjectName(QStringLiteral("localSignInButton"));
    connect(signIn, &QPushButton::clicked, this, [this] { actions_.openSignIn(); });
    signInLayout->addWidget(signIn);
    group->addRow(localSignIn_);

    // The own-key widget is optional: with a null pointer the section gets no such row, and
    // refresh() makes the same test. Setting the parent gives the section ownership.
    if (ownKeys_) {
        ownKeys_->setParent(this);
        group->addRow(ownKeys_);
    }

    // The braced list deduces a single pointer type, so this loop compiles only while the four
    // signals have the same signature. Each of them causes a full refresh, which spares the
    // section from tracking what changed.
    for (auto signal : {&UiController::engineSettingsChanged, &UiController::isSignedInChanged,
                        &UiController::installedModelIdsChanged, &UiController::downloadProgressChanged}) {
        connect(&controller_, signal, this, &TranscriptionSection::refresh);
    }
    // Nothing has been checked, described or hidden up to here; the first refresh sets the state
    // and needs all the widgets built above.
    refresh();
}

void TranscriptionSection::refresh() {
    const EngineMode mode = controller_.engineSettings().mode;
    for (ModeCard* card : cards_) {
        // The cards have distinct modes, so at most one matches, and the previous card loses its
        // check in the same pass.
        card->setSelected(card->mode() == mode);
    }
    description_->setText(modeDescription(mode));
    const bool signedIn = controller_.isSignedIn();
    // In local mode exactly one of these two rows shows, depending on the sign-in; in the other
    // modes both are hidden.
    localModels_->setVisible(mode == EngineMode::local && signedIn);
    localSignIn_->setVisible(mode == EngineMode::local && !signedIn);
    if (ownKeys_) {
        ownKeys_->setVisible(mode == EngineMode::byok);
    }
    // Rows are brought up to date even while localModels_ is hidden, so they are right as soon as
    // it appears.
    for (ModelRow* row : rows_) {
        row->refresh();
    }
}

// Leaves the cards alone, also when the clicked one is already selected: the check follows in
// refresh() once the controller reports its new settings.
void TranscriptionSection::cardClicked(EngineMode mode) {
    if (!controller_.isSignedIn()) {
        actions_.openSignIn();
    }
    // The captures live in the lambda object and not in the coroutine's frame, and mode is read
    // again after the first co_await. launch() therefore has to keep the lambda alive until the
    // task is done.
    launch(this, [&controller = controller_, mode]() -> QCoro::Task<> {
        if (mode == EngineMode::local) {
            const QString preferred = controller.preferredLocalModelId();
            // The model is asked for before the mode changes, and the co_await holds setMode()
            // back until that has finished. An exception from the selection would skip the mode
            // change.
            co_await controller.selectOfflineModel(preferred);
        }
        co_await controller.setMode(mode);
    });
}

}  // namespace pelm
