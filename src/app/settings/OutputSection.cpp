/*
 * Lets the user choose between typing and translating and pick the target language, with a notice
 * beneath. A pick launches a coroutine on the controller, while refresh sets the widgets from the
 * stored settings: at construction, on the controller's change signals and after a mode change has
 * finished. Picker, handler and refresh share one numbering, 0 for type and 1 for translate, so
 * the options cannot be reordered alone.
 */
#include "app/settings/OutputSection.h"

#include <array>

#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QSignalBlocker>

#include "app/controller/UiController.h"
#include "app/design/LabelledComboBox.h"
#include "app/design/Launch.h"
#include "app/design/PelmTheme.h"
#include "app/settings/SettingsRules.h"
#include "app/settings/SettingsWidgets.h"

namespace pelm {

OutputSection::OutputSection(UiController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    SettingsGroup* group = SettingsGroup::fill(this, QStringLiteral("Output"));

    const std::array<SegmentedPicker::Option, 2> options{{
        {QStringLiteral("Type"), QStringLiteral("text.cursor")},
        {QStringLiteral("Translate"), QStringLiteral("globe")},
    }};
    output_ = new SegmentedPicker(QStringLiteral("Dictation output"), options, this);
    output_->setObjectName(QStringLiteral("outputPicker"));
    connect(output_, &SegmentedPicker::picked, this, [this](int index) {
        const DictationOutputMode mode =
            index == 1 ? DictationOutputMode::translate : DictationOutputMode::type;
        // The section may be gone by the time the mode is set, hence the QPointer, which turns
        // null with it. It is read from the closure after the co_await, so launch has to keep the
        // closure alive until the coroutine ends.
        launch(this,
               [&controller = controller_, section = QPointer<OutputSection>(this), mode]() -> QCoro::Task<> {
                   co_await controller.setOutputMode(mode);
                   // A refused "translate" changes nothing the section would hear of: show the stored mode
                   // again.
                   if (section) {
                       section->refresh();
                   }
               });
    });
    group->addRow(output_);

    language_ = new LabelledComboBox(this);
    language_->setObjectName(QStringLiteral("translateTo"));
    for (const TranslationLanguage& row : TranslationLanguages::all()) {
        // The code travels as the item's data, so the handler and refresh find a language by code
        // and do not depend on the order or wording of the rows.
        language_->addItem(languageRowText(row), row.code);
    }
    // activated comes from a user's choice and not from setCurrentIndex, so refresh cannot start a
    // write through this handler.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        // The code is copied out of the box as the coroutine is made, so a later change of the
        // selection does not alter what is stored.
        launch(this,
               [&controller = controller_, code = language_->itemData(index).toString()]() -> QCoro::Task<> {
                   co_await controller.setTranslationLanguage(TranslationLanguages::language(code));
               });
    });
    // The row gets a widget of its own because refresh hides the label and the box together, and a
    // layout has no visibility to set.
    languageRow_ = new QWidget(this);
    languageRow_->setObjectName(QStringLiteral("translateToRow"));
    auto* languageLayout = makeLabelledRow(QStringLiteral("Translate to"), language_);
    languageLayout->setContentsMargins(0, 0, 0, 0);
    languageRow_->setLayout(languageLayout);
    group->addRow(languageRow_);

    notice_ = new SymbolLabel({}, {}, PelmTheme::textSecondary(), TextStyle::caption, this);
    notice_->setObjectName(QStringLiteral("outputNotice"));
    group->addRow(notice_);

    connect(&controller_, &UiController::engineSettingsChanged, this, &OutputSection::refresh);
    connect(&controller_, &UiController::translationIsAvailableChanged, this, &OutputSection::refresh);
    refresh();
}

void OutputSection::refresh() {
    const StoredEngineSettings& settings = controller_.engineSettings();
    const bool available = controller_.translationIsAvailable();
    const bool translating = settings.outputMode == DictationOutputMode::translate;
    // The stored mode is shown even when translation is not available: with translate stored,
    // option 1 stays checked and the language row visible, but the option and the box are
    // disabled.
    output_->setChecked(translating ? 1 : 0);
    output_->setOptionEnabled(1, available);
    languageRow_->setVisible(translating);
    language_->setEnabled(available);
    {
        const QSignalBlocker quiet(language_);
        // The stored code first goes through the same lookup that the handler uses, and the search
        // takes the code of the language it returns. Were that not in the list, findData would
        // give -1 and the box would show no selection.
        language_->setCurrentIndex(
            language_->findData(TranslationLanguages::language(settings.translationLanguageCode).code));
    }
    const OutputNotice notice = outputNotice(settings);
    notice_->set(notice.warning ? QStringLiteral("info.circle") : QString(), notice.text,
                 notice.warning ? PelmTheme::warning() : PelmTheme::textSecondary());
}

}  // namespace pelm
