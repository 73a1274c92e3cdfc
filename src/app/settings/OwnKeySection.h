#pragma once
// The own-key provider settings shown in mode "byok": the speech-to-text provider, model and key, the
// clean-up switch and, while it is on, the language-model provider, model, key and tone. Signed out,
// only a prompt to sign in.
//
// Model fields save on every change of their text. The controller's echo of a save never rewrites a field
// while saves of that field are still on their way, so typing is neither undone nor does the cursor jump.

#include <functional>

#include <QCoroTask>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pelm {

class KeyRow;
struct KeyRowOps;
class SettingsActions;
class UiController;

class OwnKeySection : public QWidget {
    Q_OBJECT

public:
    OwnKeySection(UiController& controller, SettingsActions& actions, QWidget* parent = nullptr);

    void refresh();

private:
    struct ProviderRows {
        QComboBox* provider;
        QLineEdit* model;
        QLabel* hint;
        QPushButton* link;
        KeyRow* key;
    };
    // A provider picker, its model field, the setup hint with the key page link, and the key row.
    template <typename Provider>
    ProviderRows addProviderRows(QVBoxLayout* rows, QWidget* parent, const QString& prefix,
                                 const QString& providerTitle, const QString& modelTitle, KeyRowOps keyOps,
                                 std::function<QCoro::Task<>(Provider)> setProvider, bool speechToText);
    QWidget* makeSignedOut(SettingsActions& actions);
    QWidget* makeSignedIn();
    // Saves a model field's text; `pending` counts that field's saves still running.
    void saveModel(bool speechToText, const QString& text);

    UiController& controller_;
    QWidget* signedOut_;
    QWidget* signedIn_;
    QComboBox* sttProvider_;
    QLineEdit* sttModel_;
    QLabel* sttHint_;
    QPushButton* sttLink_;
    KeyRow* sttKey_;
    QCheckBox* cleanup_;
    QLabel* cleanupCaption_;
    QWidget* llmBlock_;
    QComboBox* llmProvider_;
    QLineEdit* llmModel_;
    QLabel* llmHint_;
    QPushButton* llmLink_;
    KeyRow* llmKey_;
    QComboBox* tone_;
    int pendingSttModelSaves_ = 0;
    int pendingLlmModelSaves_ = 0;
};

}  // namespace pelm
