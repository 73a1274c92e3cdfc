#pragma once
// The first-run onboarding: welcome, permissions, engine choice and a shortcut trial, then a completion
// panel. The window root shows it while "hasSeenWelcome" is false and hands it `onContinue`, which the
// flow runs when the user finishes or puts the setup off. The step reached is stored in the user
// defaults, so a relaunch resumes there; the rest of the view state starts afresh each time the view is
// built.

#include <functional>

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

#include "app/welcome/OnboardingStep.h"
#include "app/welcome/PrivacySheet.h"
#include "app/welcome/ShortcutStep.h"

namespace pelm {

class UiController;
class UserDefaults;
class CompletionOverlay;
class PrimaryOnboardingButton;
class OnboardingProgress;
class StepTransitionLayer;

class WelcomeView : public QWidget {
    Q_OBJECT

public:
    // Builds the sign-in sheet (window-modal, closing itself once signed in) over `parent`.
    using SignInSheetFactory = std::function<QDialog*(QWidget* parent)>;

    WelcomeView(UiController& controller, UserDefaults& defaults, std::function<void()> onContinue,
                QWidget* parent = nullptr);
    ~WelcomeView() override;

    void setSignInSheetFactory(SignInSheetFactory factory) { signInSheetFactory_ = std::move(factory); }
    // The product's web site, whose "/privacy" page the privacy sheet links to.
    void setWebsiteBase(QUrl base) { websiteBase_ = std::move(base); }
    void setUrlOpener(PrivacySheet::OpenUrl opener) { openUrl_ = std::move(opener); }
    // Whether the desktop has a system tray, where the completion panel says Pelm stays.
    void setSystemTrayAvailable(bool available) { systemTray_ = available; }

    OnboardingStep step() const noexcept { return step_; }
    bool showingCompletion() const noexcept { return overlay_ != nullptr; }
    bool showingPrivacy() const noexcept { return !privacySheet_.isNull(); }
    bool showingSignIn() const noexcept { return !signInSheet_.isNull(); }
    const ShortcutTrialState& trialState() const noexcept { return trial_; }
    // How the last change of step or the completion panel came on screen.
    OnboardingMotion lastMotion() const noexcept { return lastMotion_; }
    bool transitionRunning() const;

    QWidget* currentStepWidget() const noexcept { return current_; }
    PrimaryOnboardingButton* primaryButton() const noexcept { return primary_; }
    QPushButton* backButton() const noexcept { return back_; }
    QPushButton* setUpLaterButton() const noexcept { return setUpLater_; }
    CompletionOverlay* completionOverlay() const noexcept { return overlay_; }

    // The footer's primary action: "Use Right Alt" while the key is risky on the last step, else advance.
    void pressPrimary();
    void advance();
    void moveBack();
    void useRightAlt();
    void showPrivacy();
    void showSignIn();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void appear();
    void changeStep(OnboardingStep step, std::optional<OnboardingChange> change);
    void stepChanged();
    void showStep(OnboardingStep step, std::optional<OnboardingChange> change);
    QWidget* makeStep(OnboardingStep step);
    void finishTransition();
    // Gives the practice field the keyboard, unless the completion panel covers it.
    void focusPracticeUnlessCovered();
    void refreshFooter();
    void refreshOverlay();
    void leave(bool completed);
    QWidget* buildHeader();
    QWidget* buildFooter();

    UiController& controller_;
    UserDefaults& defaults_;
    std::function<void()> onContinue_;
    SignInSheetFactory signInSheetFactory_;
    QUrl websiteBase_;
    PrivacySheet::OpenUrl openUrl_;
    bool systemTray_ = true;

    OnboardingStep step_ = OnboardingStep::welcome;
    ShortcutTrialState trial_;
    OnboardingMotion lastMotion_{false, 0};

    QWidget* page_ = nullptr;
    QWidget* stepArea_ = nullptr;
    QWidget* current_ = nullptr;
    StepTransitionLayer* transitionLayer_ = nullptr;
    QVariantAnimation transition_;
    OnboardingProgress* progress_ = nullptr;
    QPushButton* setUpLater_ = nullptr;
    QPushButton* back_ = nullptr;
    PrimaryOnboardingButton* primary_ = nullptr;
    CompletionOverlay* overlay_ = nullptr;
    QPointer<QDialog> privacySheet_;
    QPointer<QDialog> signInSheet_;
};

}  // namespace pelm
