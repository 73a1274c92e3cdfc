#include <gtest/gtest.h>

#include "core/Sleep.h"
#include "inject/InjectTestSupport.h"
#include "inject/InjectionError.h"
#include "inject/TextInjector.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

using testing::driveTask;
using testing::FakeDesktop;

const QString injectorCategory = QStringLiteral("com.pelm.mac.TextInjector");

// A strategy that records its calls and fails with `error` when one is given.
class RecordingStrategy final : public InjectionStrategy {
public:
    RecordingStrategy(QString name, std::optional<InjectionError> error, std::vector<QString>& calls)
        : name_(std::move(name)), error_(std::move(error)), calls_(calls) {}
    QString name() const override { return name_; }
    QCoro::Task<> inject(QString text, FocusSnapshot, std::stop_token) const override {
        calls_.push_back(name_ + QStringLiteral(":") + text);
        if (error_) {
            throw *error_;
        }
        co_return;
    }

private:
    QString name_;
    std::optional<InjectionError> error_;
    std::vector<QString>& calls_;
};

class Injector : public ::testing::Test, protected FakeDesktop {
protected:
    std::shared_ptr<const InjectionStrategy> strategy(QString name,
                                                      std::optional<InjectionError> error = {}) {
        return std::make_shared<RecordingStrategy>(std::move(name), std::move(error), calls);
    }

    TextInjector::Outcome inject(const TextInjector& injector, QString text,
                                 const FocusSnapshot& snapshot = FocusSnapshot::empty()) {
        return driveTask(clock, injector.inject(std::move(text), snapshot));
    }

    std::vector<QString> calls;
    testing::LogCapture logs;
};

TEST_F(Injector, DefaultOrder) {
    const TextInjector injector(desktop(), ownWindow);
    QStringList names;
    for (const auto& each : injector.strategies()) {
        names.append(each->name());
    }
    EXPECT_EQ(names, (QStringList{"clipboard", "ax", "keystrokes", "clipboard-copy"}));
    EXPECT_EQ(dynamic_cast<const ClipboardInjectionStrategy&>(*injector.strategies()[0]).restoreDelayMs(),
              200);
    EXPECT_EQ(dynamic_cast<const KeystrokesInjectionStrategy&>(*injector.strategies()[2]).charsPerSecond(),
              120);
    QStringList ownWindowNames;
    for (const auto& each : injector.ownWindowStrategies()) {
        ownWindowNames.append(each->name());
    }
    EXPECT_EQ(ownWindowNames, (QStringList{"own-field", "clipboard-copy"}));
}

TEST_F(Injector, EmptyTextIsANoopThatTouchesNothing) {
    const TextInjector injector({strategy("a")});
    EXPECT_EQ(inject(injector, ""), (TextInjector::Outcome{"noop", {}}));
    // Only control characters: nothing is left to inject.
    EXPECT_EQ(inject(injector, QStringLiteral("\r") + QChar(0x1b)), (TextInjector::Outcome{"noop", {}}));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(logs.messages().empty());
}

TEST_F(Injector, BlankTextIsInjected) {
    const TextInjector injector({strategy("a")});
    EXPECT_EQ(inject(injector, " ").strategy, "a");
}

TEST_F(Injector, EmptyListFailsWithNothingAfterTheColon) {
    const TextInjector injector(TextInjector::Strategies{});
    try {
        inject(injector, "hi");
        FAIL() << "no error";
    } catch (const InjectionError& error) {
        EXPECT_EQ(error.kind(), InjectionError::Kind::allStrategiesFailed);
        EXPECT_EQ(error.description(), "all strategies failed: ");
    }
}

TEST_F(Injector, FirstSuccessIsReportedWithoutALogLine) {
    const TextInjector injector({strategy("a"), strategy("b")});
    EXPECT_EQ(inject(injector, "hi"), (TextInjector::Outcome{"a", {}}));
    EXPECT_EQ(calls, std::vector<QString>{"a:hi"});
    EXPECT_TRUE(logs.messages().empty());
}

TEST_F(Injector, ControlCharactersAreDroppedBeforeAnyStrategy) {
    const TextInjector injector({strategy("a")});
    inject(injector, QStringLiteral("one\r\ntwo\tthree") + QChar(0x1b));
    EXPECT_EQ(calls, std::vector<QString>{"a:one\ntwo\tthree"});
}

// A text withheld (the user stayed away from its target) goes nowhere else, not even to the clipboard: the
// injector ends with that failure, for the user to be told.
TEST_F(Injector, AWithheldTextEndsTheChainWithItsFailure) {
    const TextInjector injector({strategy("a", InjectionError::unsupported("x")),
                                 strategy("b", InjectionError::withheld("Not typed.")), strategy("copy")});
    try {
        inject(injector, "text");
        FAIL() << "no failure";
    } catch (const InjectionError& error) {
        EXPECT_EQ(error.kind(), InjectionError::Kind::withheld);
        EXPECT_EQ(error.userMessage(), "Not typed.");
    }
    EXPECT_EQ(calls, (std::vector<QString>{"a:text", "b:text"}));
}

TEST_F(Injector, AllFailuresAreListedInOrder) {
    const TextInjector injector({strategy("a", InjectionError::unsupported("x")),
                                 strategy("b", InjectionError::axSetFailed(3)),
                                 strategy("c", InjectionError::eventCreationFailed())});
    try {
        inject(injector, "hi");
        FAIL() << "no error";
    } catch (const InjectionError& error) {
        EXPECT_EQ(
            error.description(),
            "all strategies failed: a: unsupported: x; b: AX set failed: 3; c: CGEvent creation failed");
    }
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_TRUE(logs.messages().empty());
}

TEST_F(Injector, DefaultListWithoutTargetFallsBackToTheCopy) {
    const TextInjector injector(desktop(), ownWindow);
    const TextInjector::Outcome outcome = inject(injector, "hello");

    const QStringList expectedFallbacks{"clipboard: unsupported: captured target is no longer available",
                                        "ax: unsupported: AX target missing or not settable",
                                        "keystrokes: unsupported: captured target is no longer available"};
    EXPECT_EQ(outcome, (TextInjector::Outcome{"clipboard-copy", expectedFallbacks}));
    EXPECT_EQ(clipboard.plainText(), "hello");
    const auto messages = logs.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, QtCriticalMsg);
    EXPECT_EQ(messages[0].category, injectorCategory);
    EXPECT_EQ(messages[0].text,
              "injection succeeded via 'clipboard-copy' after: " + expectedFallbacks.join(", "));
}

// The user's clipboard comes back also when the accessibility interface said the field takes no text: the
// target took the text, so it arrived.
TEST_F(Injector, DefaultListPastesIntoAFieldWithoutTextSupportAndGivesTheUsersClipboardBack) {
    clipboard.copyFrom(55, {ClipboardItem{{QStringLiteral("text/plain"), QByteArray("the user's")}}});
    QString pasted;
    keys.onShortcut = [&](EditShortcut) {
        pasted = clipboard.fetch(testing::targetPid);
    };
    const TextInjector injector(desktop(), ownWindow);
    EXPECT_EQ(inject(injector, "hello", targetSnapshot(false)), (TextInjector::Outcome{"clipboard", {}}));
    EXPECT_EQ(pasted, "hello");
    EXPECT_EQ(clipboard.plainText(), "the user's");
    EXPECT_TRUE(logs.messages().empty());
    EXPECT_EQ(ownWindow.asked, 0);
}

// An editor that draws its own text (its element no editable text) gets no Ctrl+V, whose command there
// would act before the text: the text is typed, at the caret, and the user's clipboard is not touched.
TEST_F(Injector, DefaultListTypesIntoAnEditorDrawingItsOwnTextWithoutAPasteKey) {
    clipboard.copyFrom(55, {ClipboardItem{{QStringLiteral("text/plain"), QByteArray("the user's")}}});
    const std::uint64_t changesBefore = clipboard.changes;
    const TextInjector injector(desktop(), ownWindow);
    const TextInjector::Outcome outcome = inject(injector, "12 apples", ownTextEditorSnapshot());
    EXPECT_EQ(outcome.strategy, "keystrokes");
    EXPECT_TRUE(keys.shortcuts.empty());
    EXPECT_EQ(keys.typed, (std::vector<QString>{"1", "2", " ", "a", "p", "p", "l", "e", "s"}));
    EXPECT_EQ(clipboard.changes, changesBefore);
}

// A paste its target did not take (a busy application) is followed by keys, which wait in its input and
// arrive once it runs again, before an accessibility insertion that a busy application may answer without
// carrying it out; the accessibility interface comes next when the keys cannot go.
TEST_F(Injector, UnfetchedPasteIsFollowedByKeysBeforeAccessibility) {
    const TextInjector injector(desktop(), ownWindow);
    EXPECT_EQ(inject(injector, "hi", targetSnapshot(true)),
              (TextInjector::Outcome{"keystrokes",
                                     {"clipboard: unsupported: no application fetched the pasted text"}}));
    EXPECT_EQ(keys.typed, (std::vector<QString>{"h", "i"}));
    EXPECT_TRUE(accessibility.inserted.empty());

    keys.typed.clear();
    keys.typingResult = KeySendResult::keyMissing;
    EXPECT_EQ(inject(injector, "hello", targetSnapshot(true)),
              (TextInjector::Outcome{"ax",
                                     {"clipboard: unsupported: no application fetched the pasted text",
                                      "keystrokes: CGEvent creation failed"}}));
    ASSERT_EQ(accessibility.inserted.size(), 1u);
    EXPECT_EQ(accessibility.inserted[0].second, "hello");
}

// Any other failure keeps the order.
TEST_F(Injector, AFailureOfAnotherKindKeepsTheOrder) {
    const TextInjector injector(
        {strategy("paste", InjectionError::unsupported("the keyboard is still grabbed")), strategy("ax"),
         strategy("keys")});
    EXPECT_EQ(inject(injector, "hi").strategy, "ax");
}

// An insertion its busy application did not answer may still be carried out when it runs again: typing the
// text as well would give it twice. It is left on the clipboard for the user instead.
TEST_F(Injector, UnansweredInsertionIsNotFollowedByTypingAndStaysOnTheClipboard) {
    accessibility.insertResult = AccessibleText::insertionUnconfirmed;
    const TextInjector injector({std::make_shared<AXInjectionStrategy>(desktop()),
                                 std::make_shared<KeystrokesInjectionStrategy>(desktop(), 120),
                                 std::make_shared<ClipboardCopyInjectionStrategy>(desktop())});
    const TextInjector::Outcome outcome = inject(injector, "hello", targetSnapshot(true));
    EXPECT_EQ(outcome,
              (TextInjector::Outcome{
                  "clipboard-copy",
                  {"ax: unconfirmed: the field did not show the inserted text in time, and its application "
                   "may still insert it"}}));
    EXPECT_TRUE(keys.typed.empty()) << "the text was typed as well";
    EXPECT_EQ(clipboard.plainText(), "hello");
}

TEST_F(Injector, AfterAnUnconfirmedDeliveryOnlyStrategiesThatLeaveTheTextForTheUserRun) {
    class LeftForTheUser final : public InjectionStrategy {
    public:
        explicit LeftForTheUser(std::vector<QString>& calls) : calls_(calls) {}
        QString name() const override { return QStringLiteral("left"); }
        bool reachesTarget() const override { return false; }
        QCoro::Task<> inject(QString text, FocusSnapshot, std::stop_token) const override {
            calls_.push_back(QStringLiteral("left:") + text);
            co_return;
        }

    private:
        std::vector<QString>& calls_;
    };
    const TextInjector injector({strategy("a", InjectionError::deliveryUnconfirmed("late")), strategy("b"),
                                 std::make_shared<LeftForTheUser>(calls)});
    EXPECT_EQ(inject(injector, "hi"), (TextInjector::Outcome{"left", {"a: unconfirmed: late"}}));
    EXPECT_EQ(calls, (std::vector<QString>{"a:hi", "left:hi"}));
}

// A strategy that takes a while: it records when it begins and ends each text.
class SlowStrategy final : public InjectionStrategy {
public:
    SlowStrategy(Clock& clock, std::vector<QString>& calls) : clock_(clock), calls_(calls) {}
    QString name() const override { return QStringLiteral("slow"); }
    QCoro::Task<> inject(QString text, FocusSnapshot, std::stop_token) const override {
        calls_.push_back(QStringLiteral("begins ") + text);
        co_await sleepFor(clock_, 100ms);
        calls_.push_back(QStringLiteral("ends ") + text);
    }

private:
    Clock& clock_;
    std::vector<QString>& calls_;
};

QCoro::Task<> injectAtOnce(TextInjector injector, QStringList texts) {
    std::vector<QCoro::Task<TextInjector::Outcome>> injections;
    for (const QString& text : texts) {
        injections.push_back(injector.inject(text, FocusSnapshot::empty()));
    }
    for (auto& injection : injections) {
        co_await std::move(injection);
    }
}

// Texts sent while one is still on its way wait for it, and go in the order they came; copies of the
// injector keep one order.
TEST_F(Injector, OneTextAtATimeInTheOrderTheyCame) {
    const TextInjector injector({std::make_shared<SlowStrategy>(clock, calls)});
    const TextInjector copy = injector;
    driveTask(clock, [](TextInjector first, TextInjector second) -> QCoro::Task<> {
        QCoro::Task<> one = injectAtOnce(first, {"one", "two"});
        QCoro::Task<> other = injectAtOnce(second, {"three"});
        co_await std::move(one);
        co_await std::move(other);
    }(injector, copy));
    EXPECT_EQ(calls, (std::vector<QString>{"begins one", "ends one", "begins two", "ends two", "begins three",
                                           "ends three"}));
}

// Our own window's text goes into its focused field, or else onto the clipboard as for any target that takes
// no text; never through keys, a paste or the accessibility bus, whatever element the snapshot holds.
struct OwnWindowCase {
    const char* name;
    bool fieldTakesText;
    TextInjector::Outcome outcome;
    const char* clipboardText;
};

void PrintTo(const OwnWindowCase& ownWindowCase, std::ostream* out) {
    *out << ownWindowCase.name;
}

class OwnWindowInjection : public Injector, public ::testing::WithParamInterface<OwnWindowCase> {};

TEST_P(OwnWindowInjection, GoesToTheFocusedFieldOrTheClipboardAndNeverThroughKeys) {
    const OwnWindowCase& ownWindowCase = GetParam();
    ownWindow.takesText = ownWindowCase.fieldTakesText;
    const std::optional<QString> usersClipboard = clipboard.plainText();

    const TextInjector injector(desktop(), ownWindow);
    EXPECT_EQ(inject(injector, "hello there", ownWindowSnapshot()), ownWindowCase.outcome);
    EXPECT_EQ(ownWindow.inserted, ownWindowCase.fieldTakesText ? QStringList{"hello there"} : QStringList{});
    EXPECT_EQ(clipboard.plainText(), ownWindowCase.clipboardText != nullptr
                                         ? std::optional(QString::fromUtf8(ownWindowCase.clipboardText))
                                         : usersClipboard);
    EXPECT_TRUE(keys.typed.empty() && keys.shortcuts.empty());
    EXPECT_EQ(keys.preparations, 0);
    EXPECT_TRUE(accessibility.inserted.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Focus, OwnWindowInjection,
    ::testing::Values(OwnWindowCase{"TextField", true, {"own-field", {}}, nullptr},
                      OwnWindowCase{"ButtonOrList",
                                    false,
                                    {"clipboard-copy",
                                     {"own-field: unsupported: the focus in Pelm's window takes no text"}},
                                    "hello there"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelm
