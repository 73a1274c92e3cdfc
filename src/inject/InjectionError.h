#pragma once
// The one error of text injection; `description()` is the text that the injector records.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace pelm {

class InjectionError : public std::exception {
public:
    enum class Kind {
        unsupported,
        axSetFailed,
        allStrategiesFailed,
        eventSourceUnavailable,
        eventCreationFailed,
        deliveryUnconfirmed,  // the target may still take the text later: no other way may deliver it
        withheld,  // the text cannot go where it was dictated now, and goes nowhere else: the user is told
    };

    static InjectionError unsupported(QString reason);
    static InjectionError axSetFailed(std::int32_t code);
    static InjectionError allStrategiesFailed(QStringList errors);
    static InjectionError eventSourceUnavailable();
    static InjectionError eventCreationFailed();
    static InjectionError deliveryUnconfirmed(QString reason);
    // `sentence` tells the user why, as the bubble shows and speaks it.
    static InjectionError withheld(QString sentence);

    Kind kind() const { return kind_; }
    const QString& reason() const { return reason_; }
    std::int32_t code() const { return code_; }
    const QStringList& errors() const { return errors_; }

    // The target was offered the text and did not take it in time: its application may be busy, and
    // takes its input once it runs again.
    bool targetDidNotTakeIt() const;

    QString description() const;
    // What the user is told of this failure: the text is not where it was dictated, and is in the history.
    QString userMessage() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    explicit InjectionError(Kind kind) : kind_(kind) {}
    InjectionError& described();

    Kind kind_;
    QString reason_;
    std::int32_t code_ = 0;
    QStringList errors_;
    std::string what_;
};

// Why a strategy gave up when its target cannot be reached.
inline constexpr const char* reasonAXTargetMissing = "AX target missing or not settable";
inline constexpr const char* reasonTargetGone = "captured target is no longer available";
inline constexpr const char* reasonKeyboardGrabbed = "the keyboard is still grabbed";
inline constexpr const char* reasonKeysHeld = "the user still holds keys";
inline constexpr const char* reasonPasteNotFetched = "no application fetched the pasted text";
inline constexpr const char* reasonTerminalWithoutPaste = "the terminal has no key that pastes the clipboard";
inline constexpr const char* reasonUserElsewhere = "the user went on in another window";
inline constexpr const char* reasonPasteKeyUnknown =
    "the focused element is not known to paste on Ctrl+V (no editable text, no web browser)";
inline constexpr const char* reasonPasteIntoOwnWindow = "Pelm cannot paste into its own window";
inline constexpr const char* reasonKeysIntoOwnWindow = "Pelm sends no keys to its own window";
inline constexpr const char* reasonOwnFocusTakesNoText = "the focus in Pelm's window takes no text";
inline constexpr const char* reasonInsertionUnanswered =
    "the field did not show the inserted text in time, and its application may still insert it";

// Why a text was withheld, in the user's words.
inline constexpr const char* sentenceUserStayedAway = "Window left — text in History";
inline constexpr const char* sentenceKeyHeld = "Key held down — text in History";

// A keystroke strategy stopped because its task was cancelled.
class InjectionCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace pelm
