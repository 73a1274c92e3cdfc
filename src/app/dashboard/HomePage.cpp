/*
 * Shows the state of dictation at a glance: greeting, status panel with the push-to-talk key,
 * setup problems, usage figures and the latest transcript. The constructor builds all widgets
 * once, mostly without text; refresh() then writes every changing text, colour and visibility from
 * the controller's current state. Most controller signals lead straight to refresh(), while a
 * history change first recounts the words. A minute timer renews only the recent dictation's card
 * and runs just while the page is shown and there is a history. Navigation goes out through the
 * select_ callback.
 */
#include "app/dashboard/HomePage.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/controller/UiController.h"
#include "app/dashboard/HomeText.h"
#include "app/dashboard/PageParts.h"
#include "app/dashboard/WrappedText.h"
#include "app/design/AccessibleNames.h"
#include "app/design/Card.h"
#include "app/design/Launch.h"
#include "app/design/Motion.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"
#include "hotkey/ShortcutLabel.h"

namespace pelm {

namespace {

// The push-to-talk key as every screen names it.
QString pttKeyName(const UiController& controller) {
    // The label comes from the bound key code alone, with no modifiers. It is read from the
    // bindings at each call, so a changed binding appears with the next refresh().
    return shortcutLabel(ModifierMask(), Keycode(controller.bindings().pttKeycode));
}

// Sets both text roles because labels draw with WindowText and push buttons with ButtonText; one
// helper then serves either kind of widget.
void setTextColor(QWidget* widget, QColor color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// A bordered button whose text takes `tint`; a prominent one is filled with it.
QPushButton* tintedButton(const QString& title, QColor tint, bool prominent) {
    // refresh() recolours the hands-free button in the same way, so a change to how the tint is
    // stored here has to be made there too.
    auto* button = new QPushButton(title);
    QPalette palette = button->palette();
    if (prominent) {
        palette.setColor(QPalette::Button, tint);
        palette.setColor(QPalette::ButtonText, Qt::white);
    } else {
        palette.setColor(QPalette::ButtonText, tint);
    }
    button->setPalette(palette);
    // The tint is also kept as a property in #rrggbb form, which drops any alpha. It has to be
    // updated whenever the palette is.
    button->setProperty("tint", tint.name());
    return button;
}

// A card with a headline title above its content, 12 px apart, padded 20 px.
Card* titledCard(const QString& title, QWidget* content) {
    // The card's layout takes over `content`, so the caller hands in a widget without a parent and
    // must not delete it.
    auto* card = new Card;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* heading = styledLabel(title, TextStyle::headline, PelmTheme::textPrimary());
    heading->setObjectName(QStringLiteral("cardTitle"));
    column->addWidget(heading);
    column->addWidget(content);
    return card;
}

// One usage figure: an icon tile, the value and its label.
Card* metricCard(const QString& label, const QString& symbol, QLabel** value) {
    // Creates the value label itself and passes it back through `value`, so the caller's member is
    // valid only once this returns. The label starts empty and refresh() fills it.
    auto* card = new Card;
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    auto* tile = new TintedBox(withAlpha(PelmTheme::blue(), 0.08), 10);
    tile->setFixedSize(38, 38);
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(new SymbolImage(symbol, PelmTheme::blue(), 18), 0, Qt::AlignCenter);
    row->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    QFont valueFont = textStyleFont(TextStyle::title3);
    valueFont.setBold(true);
    *value = new QLabel;
    (*value)->setFont(valueFont);
    texts->addWidget(*value);
    texts->addWidget(styledLabel(label, TextStyle::caption, PelmTheme::textSecondary()));
    row->addLayout(texts);
    // The trailing stretch keeps icon and texts at the left when the card is wider than they need.
    row->addStretch(1);
    card->setObjectName(label);
    return card;
}

}  // namespace

// Fills in the clock, builds the page from top to bottom and connects it, then loads the first
// contents. Everything before the last call is a precondition for it.
HomePage::HomePage(UiController& controller, SelectSection select, HomeClock clock, QWidget* parent)
    : QWidget(parent), controller_(controller), select_(std::move(select)), clock_(std::move(clock)) {
    // Either function of the clock may be left empty by the caller and is then replaced by the
    // system's. This must come before the first refresh(), which calls both without checking, the
    // time point one only when there is a history.
    if (!clock_.now) {
        clock_.now = [] {
            return std::chrono::system_clock::now();
        };
    }
    if (!clock_.hour) {
        clock_.hour = [] {
            return QTime::currentTime().hour();
        };
    }
    setWindowTitle(QStringLiteral("Pelm \u2014 Home"));
    QScrollArea* scroll = nullptr;
    QBoxLayout* column = scrollingColumn(this, 920, 24, &scroll);
    nameScrollArea(*scroll, QStringLiteral("Home"));
    column->addWidget(buildHeader());
    column->addWidget(buildHero());
    column->addWidget(buildBanner());
    column->addWidget(buildUsage());
    column->addWidget(buildRecent());
    column->addWidget(buildGettingStarted());
    column->addStretch(1);

    const auto refreshNow = [this] {
        refresh();
    };
    // A braced list like this needs one common type, so only signals with the same parameters fit
    // in it. A signal with another signature has to be connected on its own.
    for (auto signal :
         {&UiController::uiStateChanged, &UiController::interimTextChanged,
          &UiController::micPermissionGrantedChanged, &UiController::accessibilityGrantedChanged,
          &UiController::engineReadyChanged, &UiController::setupIssuesChanged,
          &UiController::bindingsChanged, &UiController::engineSettingsChanged}) {
        connect(&controller_, signal, this, refreshNow);
    }
    // Connected apart from the others because the word total must be recounted before the page is
    // refreshed.
    connect(&controller_, &UiController::historyChanged, this, &HomePage::historyChanged);
    // The recent dictation's elapsed time moves on by itself.
    minuteTimer_.setParent(this);
    minuteTimer_.setObjectName(QStringLiteral("recentTimeTicker"));
    minuteTimer_.setInterval(std::chrono::minutes(1));
    // Only the recent card depends on the passing minute here, so the timer skips the full
    // refresh().
    connect(&minuteTimer_, &QTimer::timeout, this, &HomePage::refreshRecent);
    // Has to stay last: it ends in refresh(), which writes to the widgets of every section without
    // null checks.
    historyChanged();
}

HomePage::~HomePage() = default;

// shown_ is set before refreshRecent(), since that call also decides whether the minute timer runs
// and reads the flag for it.
void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shown_ = true;
    refreshRecent();  // the time went on while the page was away
}

void HomePage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    shown_ = false;  // also when the window is minimised or closed to the tray
    tickRecentTimeWhileItShows();
}

// Starts or stops the minute timer to match what is visible. It is safe to repeat: every refresh()
// gets here through refreshRecent().
void HomePage::tickRecentTimeWhileItShows() {
    const bool wanted = shown_ && !controller_.history().isEmpty();
    if (!wanted) {
        // On a hidden page or with an empty history no text depends on the time, so the timer
        // would only cause needless wake-ups.
        minuteTimer_.stop();
    } else if (!minuteTimer_.isActive()) {
        // Started only when idle, because start() on a running timer begins the interval anew. A
        // refresh 40 seconds in would move the tick from 60 to 100 seconds, and steady updates
        // during a dictation could put it off indefinitely.
        minuteTimer_.start();
    }
}

// Builds the greeting and subtitle at the left and the engine badge at the right. All three texts
// are empty until refresh() sets them.
QWidget* HomePage::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    QFont greetingFont = textStyleFont(TextStyle::largeTitle);
    greetingFont.setBold(true);
    greeting_ = new QLabel;
    greeting_->setObjectName(QStringLiteral("greeting"));
    greeting_->setFont(greetingFont);
    texts->addWidget(greeting_);
    subtitle_ = styledLabel({}, TextStyle::body, PelmTheme::textSecondary());
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    texts->addWidget(subtitle_);
    row->addLayout(texts);
    row->addStretch(1);

    QFont badgeFont = textStyleFont(TextStyle::caption);
    badgeFont.setWeight(QFont::DemiBold);
    badge_ = new IconText(QStringLiteral("cloud"), {}, PelmTheme::textSecondary(), badgeFont);
    badge_->setObjectName(QStringLiteral("engineBadge"));
    row->addWidget(outlinedCapsule(badge_, 12, 7), 0, Qt::AlignTop);
    return header;
}

// Builds the status panel: a tinted circle with a symbol, the status texts, and the push-to-talk
// key above the hands-free button. The symbol and colours given here are placeholders that
// refresh() replaces.
QWidget* HomePage::buildHero() {
    hero_ = new TintedBox(PelmTheme::surface(), 18);
    hero_->setObjectName(QStringLiteral("hero"));
    auto* shadow = new QGraphicsDropShadowEffect(hero_);
    shadow->setColor(QColor(0, 0, 0, 9));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 5);
    // The widget takes ownership of the effect, and a widget can have only one, so setting another
    // later would delete this shadow.
    hero_->setGraphicsEffect(shadow);
    auto* row = new QHBoxLayout(hero_);
    row->setContentsMargins(22, 22, 22, 22);
    row->setSpacing(20);

    // A radius of 29 is half the 58 px side, which makes the box a circle. The two numbers have to
    // change together.
    statusCircle_ = new TintedBox(Qt::transparent, 29);
    statusCircle_->setFixedSize(58, 58);
    auto* circleLayout = new QHBoxLayout(statusCircle_);
    circleLayout->setContentsMargins(0, 0, 0, 0);
    statusSymbol_ = new SymbolImage(QStringLiteral("checkmark"), PelmTheme::success(), 25);
    statusSymbol_->setObjectName(QStringLiteral("statusSymbol"));
    circleLayout->addWidget(statusSymbol_, 0, Qt::AlignCenter);
    row->addWidget(statusCircle_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    // This stretch and its twin below the detail text centre the two labels vertically beside the
    // circle.
    texts->addStretch(1);
    QFont titleFont = textStyleFont(TextStyle::title2);
    titleFont.setBold(true);
    statusText_ = new QLabel;
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusText_->setFont(titleFont);
    texts->addWidget(statusText_);
    statusDetail_ = styledLabel({}, TextStyle::body, PelmTheme::textSecondary());
    statusDetail_->setObjectName(QStringLiteral("statusDetail"));
    statusDetail_->setWordWrap(true);
    // Two lines at most.
    statusDetail_->setMaximumHeight(QFontMetrics(statusDetail_->font()).lineSpacing() * 2 + 2);
    texts->addWidget(statusDetail_);
    texts->addStretch(1);
    row->addLayout(texts, 1);

    auto* keyColumn = new QVBoxLayout;
    keyColumn->setSpacing(9);
    keyColumn->setAlignment(Qt::AlignRight);
    auto* cap = new TintedBox(withAlpha(PelmTheme::cyan(), 0.1), 10);
    auto* capLayout = new QHBoxLayout(cap);
    capLayout->setContentsMargins(14, 8, 14, 8);
    QFont keyFont = textStyleFont(TextStyle::title3);
    keyFont.setFamily(QStringLiteral("monospace"));
    // The style hint makes Qt look for another fixed-width font where no family of that name is
    // installed.
    keyFont.setStyleHint(QFont::Monospace);
    keyFont.setBold(true);
    keyCap_ = new QLabel;
    keyCap_->setObjectName(QStringLiteral("pttKey"));
    keyCap_->setFont(keyFont);
    capLayout->addWidget(keyCap_);
    keyColumn->addWidget(cap, 0, Qt::AlignRight);
    QFont captionFont = textStyleFont(TextStyle::caption);
    captionFont.setWeight(QFont::Medium);
    auto* caption = new QLabel(QStringLiteral("Hold to dictate"));
    caption->setFont(captionFont);
    setTextColor(caption, PelmTheme::textSecondary());
    keyColumn->addWidget(caption, 0, Qt::AlignRight);
    // Blue and the start title are only the first look; refresh() switches both when the action
    // becomes stop.
    handsFree_ = tintedButton(QStringLiteral("Start hands-free"), PelmTheme::blue(), false);
    handsFree_->setObjectName(QStringLiteral("handsFree"));
    connect(handsFree_, &QPushButton::clicked, this, &HomePage::pressHandsFree);
    keyColumn->addWidget(handsFree_, 0, Qt::AlignRight);
    row->addLayout(keyColumn);
    return hero_;
}

// Builds the setup warning with its three buttons. refresh() shows the banner only while there are
// setup issues, and each button only while its own condition holds. A button made visible inside a
// hidden banner does not appear until the banner does.
QWidget* HomePage::buildBanner() {
    auto* banner = new TintedBox(withAlpha(PelmTheme::warning(), 0.075), 18);
    banner->setBorder(withAlpha(PelmTheme::warning(), 0.18), 1);
    banner_ = banner;
    banner_->setObjectName(QStringLiteral("setupBanner"));
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    row->addWidget(new SymbolImage(QStringLiteral("exclamationmark.shield.fill"), PelmTheme::warning(), 20),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    bannerHeadline_ = styledLabel({}, TextStyle::headline, PelmTheme::textPrimary());
    bannerHeadline_->setObjectName(QStringLiteral("setupHeadline"));
    texts->addWidget(bannerHeadline_);
    bannerLines_ = styledLabel({}, TextStyle::callout, PelmTheme::textSecondary());
    bannerLines_->setObjectName(QStringLiteral("setupLines"));
    bannerLines_->setWordWrap(true);
    texts->addWidget(bannerLines_);
    row->addLayout(texts, 1);
    microphoneButton_ = tintedButton(QStringLiteral("Microphone"), PelmTheme::textPrimary(), false);
    microphoneButton_->setObjectName(QStringLiteral("requestMicrophone"));
    connect(microphoneButton_, &QPushButton::clicked, this, [this] { controller_.requestMicrophone(); });
    accessibilityButton_ = tintedButton(QStringLiteral("Accessibility"), PelmTheme::blue(), true);
    accessibilityButton_->setObjectName(QStringLiteral("requestAccessibility"));
    connect(accessibilityButton_, &QPushButton::clicked, this,
            [this] { controller_.requestAccessibility(); });
    settingsButton_ = tintedButton(QStringLiteral("Open Settings"), PelmTheme::blue(), true);
    settingsButton_->setObjectName(QStringLiteral("openSettings"));
    // The page does not switch sections itself; it asks through the callback given to the
    // constructor.
    connect(settingsButton_, &QPushButton::clicked, this, [this] { select_(DashboardSection::settings); });
    for (auto* button : {microphoneButton_, accessibilityButton_, settingsButton_}) {
        row->addWidget(button, 0, Qt::AlignTop);
    }
    return banner_;
}

// Three cards with the same stretch factor share the width. The value labels do not exist before
// the metricCard() calls, which fill the member pointers through their addresses.
QWidget* HomePage::buildUsage() {
    auto* usage = new QWidget;
    auto* row = new QHBoxLayout(usage);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(metricCard(QStringLiteral("Dictations"), QStringLiteral("waveform"), &dictationsValue_),
                   1);
    row->addWidget(
        metricCard(QStringLiteral("Words dictated"), QStringLiteral("text.word.spacing"), &wordsValue_), 1);
    row->addWidget(metricCard(QStringLiteral("Estimated time saved"),
                              QStringLiteral("clock.arrow.circlepath"), &savedValue_),
                   1);
    // These names can only be set after the calls above have created the labels.
    dictationsValue_->setObjectName(QStringLiteral("dictationsValue"));
    wordsValue_->setObjectName(QStringLiteral("wordsValue"));
    savedValue_->setObjectName(QStringLiteral("timeSavedValue"));
    return usage;
}

// Builds the card for the latest dictation: up to three lines of text, with application, time,
// audio mark and two buttons below. refreshRecent() fills it in and hides it when the history is
// empty.
QWidget* HomePage::buildRecent() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    recentText_ = new ClampedLabel(3);
    setTextStyle(recentText_, TextStyle::body, PelmTheme::textPrimary());
    recentText_->setObjectName(QStringLiteral("recentText"));
    column->addWidget(recentText_);

    auto* meta = new QHBoxLayout;
    meta->setSpacing(8);
    const QFont caption = textStyleFont(TextStyle::caption);
    recentApp_ = new IconText(QStringLiteral("app"), {}, PelmTheme::textSecondary(), caption);
    recentApp_->setObjectName(QStringLiteral("recentApp"));
    meta->addWidget(recentApp_);
    recentTime_ = styledLabel({}, TextStyle::caption, PelmTheme::textSecondary());
    recentTime_->setObjectName(QStringLiteral("recentTime"));
    meta->addWidget(recentTime_);
    meta->addStretch(1);
    recentAudio_ = new IconText(QStringLiteral("waveform.circle"), QStringLiteral("Audio saved"),
                                PelmTheme::textSecondary(), caption);
    recentAudio_->setObjectName(QStringLiteral("recentAudio"));
    meta->addWidget(recentAudio_);
    auto* copy = new QPushButton(symbolIcon(QStringLiteral("doc.on.doc"), PelmTheme::textPrimary()),
                                 QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("copyRecent"));
    tagSymbol(copy, QStringLiteral("doc.on.doc"));
    // Copies the entry that is first at the time of the click, and its full text rather than the
    // clamped one on view. The check guards first(), which must not be called on an empty list.
    connect(copy, &QPushButton::clicked, this, [this] {
        if (!controller_.history().isEmpty()) {
            QApplication::clipboard()->setText(controller_.history().first().text);
        }
    });
    auto* view = new QPushButton(QStringLiteral("View in History"));
    view->setObjectName(QStringLiteral("viewInHistory"));
    connect(view, &QPushButton::clicked, this, [this] { select_(DashboardSection::history); });
    for (auto* button : {copy, view}) {
        button->setFont(caption);
        meta->addWidget(button);
    }
    column->addLayout(meta);
    recentCard_ = titledCard(QStringLiteral("Recent dictation"), content);
    recentCard_->setObjectName(QStringLiteral("recentCard"));
    return recentCard_;
}

// Builds the card that takes the recent dictation's place while the history is empty.
QWidget* HomePage::buildGettingStarted() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    startText_ = styledLabel({}, TextStyle::body, PelmTheme::textSecondary());
    startText_->setObjectName(QStringLiteral("gettingStartedText"));
    // The format is fixed to rich text so that the bold tag around the key is always interpreted.
    // In return, whatever is inserted has to be escaped, as refresh() does with the key name.
    startText_->setTextFormat(Qt::RichText);
    startText_->setWordWrap(true);
    column->addWidget(startText_);
    column->addWidget(styledLabel(QStringLiteral("Your finished transcript will appear in History."),
                                  TextStyle::caption, PelmTheme::textMuted()));
    startCard_ = titledCard(QStringLiteral("Try your first dictation"), content);
    startCard_->setObjectName(QStringLiteral("gettingStartedCard"));
    return startCard_;
}

// Counts the words once per history change and keeps the total. refresh() also runs for every
// interim text during a dictation, and going through all transcripts each time would be wasted
// work.
void HomePage::historyChanged() {
    totalWords_ = home::totalWords(controller_.history());
    refresh();
}

// Rewrites the page from the controller's state without regard to what changed, so it may run at
// any time and any number of times. It relies on totalWords_ being current, which is why history
// changes come in through historyChanged().
void HomePage::refresh() {
    // One set of readings feeds the subtitle, status line and colour, so they all describe the
    // same state.
    const home::ReadinessView view{controller_.micPermissionGranted(), controller_.engineReady(),
                                   controller_.accessibilityGranted(), controller_.uiState(),
                                   controller_.interimText()};
    greeting_->setText(home::greeting(clock_.hour()));
    subtitle_->setText(home::subtitle(view));
    const home::Badge badge = home::engineBadge(controller_.engineSettings().mode);
    badge_->set(badge.symbol, badge.text, PelmTheme::textSecondary());

    const home::StatusLine status = home::status(view);
    const QColor color = home::statusColor(view);
    statusText_->setText(status.text);
    statusDetail_->setText(status.detail);
    statusCircle_->setFill(withAlpha(color, 0.11));
    statusSymbol_->setSymbol(status.symbol, color);
    const SessionUIState::Kind kind = controller_.uiState().kind();
    // The border is stronger through the whole session, from preparing to finalizing, but the
    // symbol pulses only while recording.
    const bool active = kind == SessionUIState::Kind::preparing || kind == SessionUIState::Kind::recording ||
                        kind == SessionUIState::Kind::finalizing;
    hero_->setBorder(withAlpha(color, active ? 0.34 : 0.12), active ? 1.5 : 1);
    setPulsing(kind == SessionUIState::Kind::recording);
    keyCap_->setText(pttKeyName(controller_));

    // The same function decides again in pressHandsFree(), so title and effect follow one rule.
    const home::HandsFreeAction action = home::handsFreeAction(controller_.uiState());
    handsFree_->setText(home::handsFreeTitle(action));
    QPalette palette = handsFree_->palette();
    const QColor tint = action == home::HandsFreeAction::stop ? PelmTheme::error() : PelmTheme::blue();
    // Only the text role changes, as for a button that is not prominent; the stored tint has to
    // follow it.
    palette.setColor(QPalette::ButtonText, tint);
    handsFree_->setPalette(palette);
    handsFree_->setProperty("tint", tint.name());
    // Needs the microphone permission and a ready engine. A missing accessibility permission does
    // not disable the button.
    handsFree_->setEnabled(controller_.micPermissionGranted() && controller_.engineReady());

    const QList<PelmSetupIssue>& issues = controller_.setupIssues();
    // The banner depends on the issue list alone, while the microphone and accessibility buttons
    // below depend on their permissions.
    banner_->setVisible(!issues.isEmpty());
    bannerHeadline_->setText(home::setupHeadline(issues.size()));
    QStringList lines;
    for (const auto& issue : issues) {
        lines << home::setupLine(issue);
    }
    // One line per issue: two issues give two lines, and none gives an empty text in a banner that
    // is hidden anyway.
    bannerLines_->setText(lines.join(QLatin1Char('\n')));
    microphoneButton_->setVisible(!controller_.micPermissionGranted());
    accessibilityButton_->setVisible(!controller_.accessibilityGranted());
    settingsButton_->setVisible(home::needsSettings(issues));

    dictationsValue_->setText(QString::number(controller_.history().size()));
    wordsValue_->setText(home::formattedWordCount(totalWords_));
    savedValue_->setText(home::estimatedTimeSaved(totalWords_));

    // The name goes into rich text, so characters with a meaning in HTML are escaped. A key
    // labelled "<" is inserted as "&lt;" and still shows as "<" instead of starting a tag.
    const QString key = pttKeyName(controller_).toHtmlEscaped();
    startText_->setText(
        QStringLiteral("Place the cursor in any app, hold <b>%1</b>, speak naturally, then release.")
            .arg(key));
    refreshRecent();
}

// Shows either the recent dictation or the getting-started card, never both. Called by the minute
// timer and on showing the page as well as by refresh(), so it depends only on the controller and
// the clock.
void HomePage::refreshRecent() {
    const bool empty = controller_.history().isEmpty();
    recentCard_->setVisible(!empty);
    startCard_->setVisible(empty);
    // Comes before the early return so that the timer also stops when the history has just been
    // emptied.
    tickRecentTimeWhileItShows();
    if (empty) {
        return;
    }
    // The reference is used only within this call; a later change of the history could invalidate
    // it.
    const HistoryEntry& entry = controller_.history().first();
    recentText_->setFullText(entry.text);
    // Without an application name the label is hidden and keeps its old text, so visibility has to
    // be set on every call.
    recentApp_->setVisible(entry.appName.has_value());
    if (entry.appName) {
        recentApp_->set(QStringLiteral("app"), *entry.appName, PelmTheme::textSecondary());
    }
    recentTime_->setText(home::relativeTime(entry.createdAt, historyTime(clock_.now())));
    const auto recording = controller_.audioURL(entry);
    recentAudio_->setVisible(recording.has_value());
    // The tooltip gives the recording's path and is cleared when there is none, so that an earlier
    // entry's path does not linger.
    recentAudio_->setToolTip(recording ? QString::fromStdString(recording->string()) : QString());
}

void HomePage::pressHandsFree() {
    // The state decides when the task runs, not when the button was drawn.
    launch(this, [controller = &controller_]() -> QCoro::Task<> {
        // Anything other than stop starts a hands-free session. The task holds the controller
        // pointer and reads the state itself, so a button title that is out of date cannot choose
        // the wrong call.
        if (home::handsFreeAction(controller->uiState()) == home::HandsFreeAction::stop) {
            co_await controller->stopFromMenuBar();
        } else {
            co_await controller->startHandsFreeFromMenuBar();
        }
    });
}

// Starts or ends the pulsing of the status symbol. A non-null pulse_ means it is running, so the
// repeated calls from refresh() while recording neither restart the animation nor create a second
// one.
void HomePage::setPulsing(bool on) {
    if (on && pulse_ == nullptr && !reducedMotion()) {
        pulse_ = new QVariantAnimation(this);
        pulse_->setDuration(1000);
        // Opacity falls from 1 to 0.35 at half a second and is back at 1 after a full one; at 250
        // ms it is 0.675. Equal first and last values let the endless loop repeat without a jump.
        pulse_->setKeyValueAt(0, 1.0);
        pulse_->setKeyValueAt(0.5, 0.35);
        pulse_->setKeyValueAt(1, 1.0);
        pulse_->setLoopCount(-1);
        connect(pulse_, &QVariantAnimation::valueChanged, statusSymbol_,
                [symbol = statusSymbol_](const QVariant& opacity) { symbol->setOpacity(opacity.toReal()); });
        pulse_->start();
    } else if (!on && pulse_ != nullptr) {
        // Deleting the animation stops it wherever it is, perhaps at 0.35, so the opacity is set
        // back to full by hand. The pointer is cleared so that the next recording can start a new
        // one.
        delete pulse_;
        pulse_ = nullptr;
        statusSymbol_->setOpacity(1);
    }
    // Tells whether the animation really exists, not what was asked for: with reduced motion it
    // stays false even while recording.
    statusSymbol_->setProperty("pulsing", pulse_ != nullptr);
}

}  // namespace pelm
