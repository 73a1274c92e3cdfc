/*
 * Builds the tray icon and its menu once and afterwards only updates them in place. Changes in the
 * controller or the updater, and each opening of the menu, lead to refresh, which rereads the
 * whole state, so the items hold no state of their own. The chosen actions go back to the
 * controller as launched tasks or leave as signals. Symbol tags on the items and the tray icon
 * record what is drawn, so an unchanged check mark or tray icon is not set again.
 */
#include "app/tray/TrayMenu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QPalette>

#include "app/design/Launch.h"
#include "app/design/SymbolIcon.h"
#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcTray, PELM_SUBSYSTEM_APP, "Tray")

namespace pelm {

namespace {

// The desktop's secondary text colour; orange and red as the platform's alert colours.
QColor secondaryLabelColor() {
    // Read from the palette at each call, so the colour follows a change of the desktop's theme at
    // the next refresh.
    QColor color = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    color.setAlphaF(0.5f);
    return color;
}
const QColor kOrange(255, 149, 0);
const QColor kRed(255, 59, 48);

// An icon that keeps its colour in a disabled item (the status line is not a command but must show the
// state's colour).
QIcon statusIcon(const QString& symbol, const QColor& color) {
    const QIcon drawn = symbolIcon(symbol, color);
    QIcon icon;
    for (const int size : {16, 22, 32}) {
        const QPixmap pixmap = drawn.pixmap(QSize(size, size), QIcon::Normal);
        icon.addPixmap(pixmap, QIcon::Normal);
        // Without a pixmap for the disabled mode, Qt would derive a greyed one from the normal
        // pixmap.
        icon.addPixmap(pixmap, QIcon::Disabled);
    }
    return icon;
}

// The "checkmark" symbol on a chosen entry, nothing on the others.
void markChecked(QAction* item, bool checked) {
    const QString symbol = checked ? QStringLiteral("checkmark") : QString();
    if (taggedSymbol(item) == symbol) {
        return;
    }
    item->setIcon(checked
                      ? symbolIcon(symbol, QApplication::palette().color(QPalette::Active, QPalette::Text))
                      : QIcon());
    tagSymbol(item, symbol);
}

}  // namespace

// Each listed state has its own label, while colours are shared: preparing and finalizing are
// orange, recording and error red. The empty header at the end is reached only by a value outside
// the listed kinds.
StatusHeader statusHeader(const SessionUIState& state) {
    switch (state.kind()) {
        case SessionUIState::Kind::idle:
            return {QStringLiteral("circle"), secondaryLabelColor(), QStringLiteral("Pelm — idle")};
        case SessionUIState::Kind::preparing:
            return {QStringLiteral("circle.fill"), kOrange, QStringLiteral("Starting…")};
        case SessionUIState::Kind::recording:
            return {QStringLiteral("circle.fill"), kRed, QStringLiteral("Recording…")};
        case SessionUIState::Kind::finalizing:
            return {QStringLiteral("circle.fill"), kOrange, QStringLiteral("Finalizing…")};
        case SessionUIState::Kind::error:
            return {QStringLiteral("circle.fill"), kRed, QStringLiteral("Error")};
    }
    return {};
}

// In translation mode the name comes from the stored code, so a language named Spanish gives
// "Translate to Spanish".
QString outputMenuTitle(const UiController& controller) {
    if (!controller.isTranslationModeEnabled()) {
        return QStringLiteral("Output: Type");
    }
    return QStringLiteral("Translate to ") +
           TranslationLanguages::language(controller.engineSettings().translationLanguageCode).name;
}

QString trayIconSymbol(const SessionUIState& state) {
    switch (state.kind()) {
        case SessionUIState::Kind::idle:
        // Idle and preparing share a symbol, so the tray icon stays as it is until recording
        // begins.
        case SessionUIState::Kind::preparing:
            return QStringLiteral("waveform.circle");
        case SessionUIState::Kind::recording:
            return QStringLiteral("waveform.circle.fill");
        case SessionUIState::Kind::finalizing:
            return QStringLiteral("hourglass.circle.fill");
        case SessionUIState::Kind::error:
            return QStringLiteral("exclamationmark.circle.fill");
    }
    return {};
}

TrayMenu::TrayMenu(UiController& controller, UpdaterApi& updater, QObject* parent)
    : QObject(parent)
    , controller_(controller)
    , updater_(updater)
    , outputMenu_(&menu_)
    , translateMenu_(&outputMenu_) {
    // Must come before the connections and the first refresh, which use the actions created here
    // without testing them.
    build();
    for (auto changed :
         {&UiController::uiStateChanged, &UiController::engineSettingsChanged,
          &UiController::isTranslationModeEnabledChanged, &UiController::translationIsAvailableChanged}) {
        connect(&controller_, changed, this, &TrayMenu::refresh);
    }
    connect(&updater_, &UpdaterApi::canCheckForUpdatesChanged, this, &TrayMenu::refresh);
    // Refreshing on opening also picks up palette changes, for which there is no signal connected
    // here.
    connect(&menu_, &QMenu::aboutToShow, this, &TrayMenu::refresh);
    refresh();
}

TrayMenu::~TrayMenu() = default;

// Creates the items in display order and connects them. The status and dictation texts and the
// output title stay empty until refresh fills them in.
void TrayMenu::build() {
    menu_.setObjectName(QStringLiteral("trayMenu"));
    status_ = menu_.addAction(QString());
    status_->setObjectName(QStringLiteral("status"));
    // Disabled because this line only shows the state and runs nothing.
    status_->setEnabled(false);
    menu_.addSeparator();

    dictation_ = menu_.addAction(QString());
    dictation_->setObjectName(QStringLiteral("dictation"));
    connect(dictation_, &QAction::triggered, this, &TrayMenu::chooseDictation);

    QAction* openDashboard = menu_.addAction(QStringLiteral("Open Dashboard"));
    openDashboard->setObjectName(QStringLiteral("openDashboard"));
    connect(openDashboard, &QAction::triggered, this, &TrayMenu::openDashboardRequested);

    outputMenu_.setObjectName(QStringLiteral("output"));
    menu_.addMenu(&outputMenu_);
    typeInSpokenLanguage_ = outputMenu_.addAction(QStringLiteral("Type in spoken language"));
    typeInSpokenLanguage_->setObjectName(QStringLiteral("typeInSpokenLanguage"));
    connect(typeInSpokenLanguage_, &QAction::triggered, this, [this] {
        launch(this,
               [controller = &controller_] { return controller->setOutputMode(DictationOutputMode::type); });
    });
    translateMenu_.setObjectName(QStringLiteral("translateTo"));
    translateMenu_.setTitle(QStringLiteral("Translate to"));
    outputMenu_.addMenu(&translateMenu_);
    for (const TranslationLanguage& language : TranslationLanguages::all()) {
        QAction* item = translateMenu_.addAction(language.flag + QLatin1Char(' ') + language.name);
        item->setObjectName(QStringLiteral("language.") + language.code);
        // The language is copied into the handler, as the loop variable is only a reference for
        // this pass.
        connect(item, &QAction::triggered, this, [this, language] { chooseLanguage(language); });
        // Appended in the order of TranslationLanguages::all(), because refresh matches the items
        // to the languages by index. Sorting or skipping items here would put the check mark on
        // the wrong language.
        languages_.append(item);
    }

    checkForUpdates_ = menu_.addAction(QStringLiteral("Check for Updates…"));
    checkForUpdates_->setObjectName(QStringLiteral("checkForUpdates"));
    connect(checkForUpdates_, &QAction::triggered, this, [this] { updater_.checkForUpdates(); });
    menu_.addSeparator();

    QAction* quit = menu_.addAction(QStringLiteral("Quit Pelm"));
    quit->setObjectName(QStringLiteral("quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &TrayMenu::quitRequested);

    // The tray icon does not take ownership of the menu, which stays a member of this object.
    trayIcon_.setContextMenu(&menu_);
    trayIcon_.setToolTip(QStringLiteral("Pelm"));
}

void TrayMenu::show() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcTray) << "the desktop has no system tray; the dashboard window stays reachable by starting "
                          "Pelm again";
    }
    // Called even without a tray: Qt adds a visible icon by itself if a system tray appears later.
    trayIcon_.show();
}

// Can run at any time after build and any number of times, since it sets each changing item from
// the current state and does not depend on which signal called it.
void TrayMenu::refresh() {
    const SessionUIState& state = controller_.uiState();
    const StatusHeader header = statusHeader(state);
    status_->setText(header.label);
    status_->setIcon(statusIcon(header.symbol, header.color));
    tagSymbol(status_, header.symbol);

    switch (state.kind()) {
        case SessionUIState::Kind::idle:
            dictation_->setText(QStringLiteral("Start Dictation"));
            break;
        case SessionUIState::Kind::error:
            dictation_->setText(QStringLiteral("Try Again"));
            break;
        // Preparing, recording and finalizing all offer to stop, the same split that
        // chooseDictation makes.
        default:
            dictation_->setText(QStringLiteral("Stop Dictation"));
            break;
    }

    const StoredEngineSettings& settings = controller_.engineSettings();
    outputMenu_.setTitle(outputMenuTitle(controller_));
    // The marks follow the stored output mode, while the title above follows
    // isTranslationModeEnabled(); changes of either one lead back here.
    const bool typing = settings.outputMode == DictationOutputMode::type;
    markChecked(typeInSpokenLanguage_, typing);
    // Disables the submenu's entry in its parent, so "Type in spoken language" stays usable when
    // translation is not available.
    translateMenu_.menuAction()->setEnabled(controller_.translationIsAvailable());
    const bool translating = settings.outputMode == DictationOutputMode::translate;
    const TranslationLanguage& chosen = TranslationLanguages::language(settings.translationLanguageCode);
    const auto all = TranslationLanguages::all();
    for (qsizetype index = 0; index < languages_.size(); ++index) {
        // Outside translate mode no language is marked, although the stored code still names one.
        // In translate mode, the entry equal to the chosen language gets the mark and the others
        // lose theirs.
        const bool checked = translating && all[static_cast<std::size_t>(index)] == chosen;
        markChecked(languages_[index], checked);
    }

    checkForUpdates_->setEnabled(updater_.canCheckForUpdates());
    refreshIcon();
}

void TrayMenu::refreshIcon() {
    const QString symbol = trayIconSymbol(controller_.uiState());
    // Opening the menu or changing a setting also ends here, and the comparison keeps the tray
    // icon from being replaced when the state's symbol is the same.
    if (taggedSymbol(&trayIcon_) == symbol) {
        return;
    }
    trayIcon_.setIcon(
        symbolIcon(symbol, QApplication::palette().color(QPalette::Active, QPalette::WindowText)));
    tagSymbol(&trayIcon_, symbol);
}

void TrayMenu::chooseDictation() {
    // Chosen by the state when the item is used: idle and error start, the others stop.
    const SessionUIState::Kind kind = controller_.uiState().kind();
    // The state is read again instead of trusting the item's text, which may be older than the
    // click. An error counts as a start, matching the "Try Again" label.
    if (kind == SessionUIState::Kind::idle || kind == SessionUIState::Kind::error) {
        launch(this, [controller = &controller_] { return controller->startHandsFreeFromMenuBar(); });
    } else {
        launch(this, [controller = &controller_] { return controller->stopFromMenuBar(); });
    }
}

void TrayMenu::chooseLanguage(const TranslationLanguage& language) {
    // One task: the language first, then the output mode.
    launch(this, [controller = QPointer<UiController>(&controller_), language]() -> QCoro::Task<> {
        // Stored first so that translate mode does not begin with the previously chosen language.
        co_await controller->setTranslationLanguage(language);
        // The controller may be destroyed while the first step is awaited; the QPointer is null
        // then and the mode change is dropped.
        if (controller) {
            co_await controller->setOutputMode(DictationOutputMode::translate);
        }
    });
}

}  // namespace pelm
