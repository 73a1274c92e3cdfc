// Every observable member of the controller surface: its initial value, and its change signal firing
// exactly once per real change and never for an equal value. Then the derived members, which must follow
// their inputs with one signal per real change of their own value.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gmock/gmock.h>

#include "app/controller/fake/FakeUiController.h"
#include "app/controller/fake/FakeUpdater.h"

namespace pelm {
namespace {

using Signal = void (UiController::*)();

// One member, type-erased: `holds(fake, v)` compares the getter with the case's value v (0: initial,
// 1 and 2: two different values), `assign(fake, v)` sets value v (1 or 2) with a fresh copy.
struct MemberCase {
    // Ends up as the test's name suffix once the instantiation has removed its spaces, so names
    // must stay distinct after that; googletest refuses duplicates.
    std::string name;
    // Also tells the members apart: two rows drive `uiState` and carry the same signal, so
    // "another member" is decided by comparing this pointer, not the name.
    Signal changed;
    std::function<bool(const FakeUiController&, int)> holds;
    std::function<void(FakeUiController&, int)> assign;

    // googletest finds this by argument-dependent lookup and prints the name in a failure instead
    // of the object's raw bytes.
    friend void PrintTo(const MemberCase& c, std::ostream* out) { *out << c.name; }
};

// Builds a row from a getter, a signal, a setter and three values. T is written out at each call,
// which lets braced lists such as `{}` or `{"base"}` convert to it, while the getter and setter
// types are deduced, so a setter may be a member pointer or a lambda. `initial` must differ from
// `first`, and `first` from `second`, or the expected signals would not come; `second` may equal
// `initial`, as it does for the bool members.
template <typename T, typename Getter, typename Setter>
MemberCase member(std::string name, Getter getter, Signal changed, Setter setter, T initial, T first,
                  T second) {
    // Both lambdas and each copy of the row share this one array, so the value assigned and the
    // value compared stay the same even where it holds a randomly generated id.
    auto values = std::make_shared<std::array<T, 3>>(std::array<T, 3>{initial, first, second});
    return MemberCase{
        std::move(name),
        changed,
        [getter, values](const FakeUiController& fake, int which) {
            return std::invoke(getter, fake) == (*values)[which];
        },
        [setter, values](FakeUiController& fake, int which) {
            // The setter gets a temporary it may move from. The array keeps its own value, which a
            // later `holds` or a repeated assignment still needs.
            std::invoke(setter, fake, T((*values)[which]));
        },
    };
}

// Each call makes a new random id, so two entries with the same text are not equal. A test that
// needs an equal entry has to copy one.
HistoryEntry entry(const char* text) {
    return HistoryEntry{QUuid::createUuid(), text, HistoryTime{}, "ptt", {}, {}, {}};
}

// Each call builds the table anew, with a new history id. `NotifiesNoOtherObservableMember` calls
// it a second time but takes just names and signals from that copy, so the differing ids do not
// matter there.
std::vector<MemberCase> memberCases() {
    using F = FakeUiController;
    using U = UiController;
    // Must differ from `StoredBindings::defaults()`, which is both the initial and the second
    // value of the `bindings` row; otherwise assigning it would be no change.
    StoredBindings rebound;
    rebound.pttKeycode = 54;
    StoredEngineSettings local;
    local.mode = EngineMode::local;
    StoredEngineSettings translating;
    translating.outputMode = DictationOutputMode::translate;
    const HistoryEntry one = entry("hello");
    // Same id and text as `one`, with only the audio file name added: the history must signal for
    // a change inside an entry, not just for a different list of ids.
    HistoryEntry oneWithAudio = one;
    oneWithAudio.audioFilename = historyIdText(one.id) + ".wav";

    return {
        member<SessionUIState>("uiState", &U::uiState, &U::uiStateChanged, &F::setUiState,
                               SessionUIState::idle(), SessionUIState::error("first"),
                               SessionUIState::error("second")),
        member<SessionUIState>("uiState between sources", &U::uiState, &U::uiStateChanged, &F::setUiState,
                               SessionUIState::idle(), SessionUIState::preparing(SessionSource::ptt),
                               SessionUIState::recording(SessionSource::ptt)),
        member<QString>("interimText", &U::interimText, &U::interimTextChanged, &F::setInterimText, "", "hel",
                        "hello"),
        member<QString>("finalText", &U::finalText, &U::finalTextChanged, &F::setFinalText, "", "Hello.",
                        "Bye."),
        member<float>("amplitude", &U::amplitude, &U::amplitudeChanged, &F::setAmplitude, 0.0f, 0.002f, 0.5f),
        member<bool>("micLive", &U::micLive, &U::micLiveChanged, &F::setMicLive, false, true, false),
        member<bool>("micPermissionGranted", &U::micPermissionGranted, &U::micPermissionGrantedChanged,
                     &F::setMicPermissionGranted, false, true, false),
        member<bool>("accessibilityGranted", &U::accessibilityGranted, &U::accessibilityGrantedChanged,
                     &F::setAccessibilityGranted, false, true, false),
        member<QStringList>("dictionary", &U::dictionary, &U::dictionaryChanged, &F::setDictionary, {},
                            {"Pelm", "gRPC"}, {"gRPC", "Pelm"}),
        member<QList<HistoryEntry>>("history", &U::history, &U::historyChanged, &F::setHistory, {}, {one},
                                    {oneWithAudio}),
        member<StoredBindings>("bindings", &U::bindings, &U::bindingsChanged, &F::setBindings,
                               StoredBindings::defaults(), rebound, StoredBindings::defaults()),
        member<std::optional<QString>>("hotkeyConflictWarning", &U::hotkeyConflictWarning,
                                       &U::hotkeyConflictWarningChanged, &F::setHotkeyConflictWarning,
                                       std::nullopt, QString("taken"), QString()),
        member<bool>("isSignedIn", &U::isSignedIn, &U::isSignedInChanged, &F::setIsSignedIn, false, true,
                     false),
        member<std::optional<QString>>(
            "authError", &U::authError, &U::authErrorChanged,
            [](F& fake, std::optional<QString> text) { fake.setAuthError(std::move(text)); }, std::nullopt,
            QString("Wrong password"), std::nullopt),
        member<bool>("authStateResolved", &U::authStateResolved, &U::authStateResolvedChanged,
                     &F::setAuthStateResolved, false, true, false),
        member<std::optional<QString>>("signedInEmail", &U::signedInEmail, &U::signedInEmailChanged,
                                       &F::setSignedInEmail, std::nullopt, QString("a@example.org"),
                                       std::nullopt),
        member<StoredEngineSettings>("engineSettings", &U::engineSettings, &U::engineSettingsChanged,
                                     &F::setEngineSettings, StoredEngineSettings::defaults(), local,
                                     translating),
        member<std::set<QString>>("installedModelIds", &U::installedModelIds, &U::installedModelIdsChanged,
                                  &F::setInstalledModelIds, {}, {"base"}, {"base", "small"}),
        member<std::map<QString, double>>("downloadProgress", &U::downloadProgress,
                                          &U::downloadProgressChanged, &F::setDownloadProgress, {},
                                          {{"small", 0.0}}, {{"small", 0.25}}),
        member<bool>("byokHasSTTKey", &U::byokHasSTTKey, &U::byokHasSTTKeyChanged, &F::setBYOKHasSTTKey,
                     false, true, false),
        member<bool>("byokHasLLMKey", &U::byokHasLLMKey, &U::byokHasLLMKeyChanged, &F::setBYOKHasLLMKey,
                     false, true, false),
    };
}

// Holds no state. Each test body builds its own fake, so the rows do not influence one another.
class ObservableMember : public ::testing::TestWithParam<MemberCase> {};

TEST_P(ObservableMember, StartsAtItsInitialValue) {
    FakeUiController fake;
    EXPECT_TRUE(GetParam().holds(fake, 0));
}

// Assigns the values 1, 1, 2, 2 and expects the counter to read 1, 1, 2, 2. For `micLive` that is
// true, true, false, false: the return to false must signal although it equals the initial value,
// so a setter has to compare with the current value.
TEST_P(ObservableMember, SignalsOncePerRealChangeAndNeverForAnEqualValue) {
    const MemberCase& c = GetParam();
    FakeUiController fake;
    int notified = 0;
    // No event loop runs in this test, so the signal has to arrive during the setter call for the
    // counter to be right on the next line.
    QObject::connect(&fake, c.changed, [&notified] { ++notified; });

    c.assign(fake, 1);
    EXPECT_TRUE(c.holds(fake, 1));
    EXPECT_EQ(notified, 1);
    c.assign(fake, 1);
    EXPECT_EQ(notified, 1) << "an equal value notified";
    c.assign(fake, 2);
    EXPECT_TRUE(c.holds(fake, 2));
    EXPECT_EQ(notified, 2);
    c.assign(fake, 2);
    EXPECT_EQ(notified, 2) << "an equal value notified";
}

// Watches just the members of the table. Derived members such as `engineReady` are left out
// because they may rightly signal along with an input; `DerivedMembers` covers them.
TEST_P(ObservableMember, NotifiesNoOtherObservableMember) {
    const MemberCase& c = GetParam();
    FakeUiController fake;
    std::map<std::string, int> others;
    for (const MemberCase& other : memberCases()) {
        // Skips every row with the same signal, not just the row under test; otherwise the two
        // `uiState` rows would each report the other.
        if (other.changed != c.changed) {
            // The name is copied into the slot because `other` and the vector behind it are gone
            // once the loop ends, before the assignments below. A key appears in `others` only
            // when its signal fires, so an empty map means silence.
            QObject::connect(&fake, other.changed, [&others, name = other.name] { ++others[name]; });
        }
    }
    c.assign(fake, 1);
    c.assign(fake, 2);
    EXPECT_THAT(others, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(UiController, ObservableMember, ::testing::ValuesIn(memberCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // googletest accepts letters, digits and underscores in a parameter
                             // name, so "uiState between sources" becomes "uiStatebetweensources".
                             std::erase(name, ' ');
                             return name;
                         });

// ---- Derived members ----

struct DerivedSignals {
    // The counters start at zero, so an expectation such as `{.setupIssues = 1}` also demands that
    // the other signals stayed silent.
    int setupIssues = 0;
    int engineReady = 0;
    int translationIsAvailable = 0;
    int isTranslationModeEnabled = 0;
    int preferredLocalModelId = 0;
    // Compares all the counters at once, which makes an unexpected extra signal fail a step just
    // as a missing one does.
    friend bool operator==(const DerivedSignals&, const DerivedSignals&) = default;
    friend void PrintTo(const DerivedSignals& s, std::ostream* out) {
        *out << "setupIssues " << s.setupIssues << ", engineReady " << s.engineReady
             << ", translationIsAvailable " << s.translationIsAvailable << ", isTranslationModeEnabled "
             << s.isTranslationModeEnabled << ", preferredLocalModelId " << s.preferredLocalModelId;
    }
};

class DerivedMembers : public ::testing::Test {
protected:
    // Connects before a test body runs, so the counters see the first change a test makes. The
    // slots capture `this` and write to `counts`.
    DerivedMembers() {
        QObject::connect(&fake, &UiController::setupIssuesChanged, [this] { ++counts.setupIssues; });
        QObject::connect(&fake, &UiController::engineReadyChanged, [this] { ++counts.engineReady; });
        QObject::connect(&fake, &UiController::translationIsAvailableChanged,
                         [this] { ++counts.translationIsAvailable; });
        QObject::connect(&fake, &UiController::isTranslationModeEnabledChanged,
                         [this] { ++counts.isTranslationModeEnabled; });
        QObject::connect(&fake, &UiController::preferredLocalModelIdChanged,
                         [this] { ++counts.preferredLocalModelId; });
    }

    // Returns an edited copy of the current settings and leaves the fake alone; the caller passes
    // it to `setEngineSettings`. Starting from the current settings keeps what earlier steps
    // stored, such as the translate output mode when a later step switches to on-device.
    StoredEngineSettings settingsWith(const std::function<void(StoredEngineSettings&)>& edit) const {
        StoredEngineSettings settings = fake.engineSettings();
        edit(settings);
        return settings;
    }

    FakeUiController fake;
    DerivedSignals counts;
};

// `ElementsAre` fixes the number and order of the issues: microphone, accessibility, account. The
// first two are matched by kind alone, the third with its texts too.
TEST_F(DerivedMembers, StartFromTheInitialState) {
    EXPECT_THAT(fake.setupIssues(),
                ::testing::ElementsAre(
                    ::testing::Field(&PelmSetupIssue::kind, PelmSetupIssue::Kind::microphone),
                    ::testing::Field(&PelmSetupIssue::kind, PelmSetupIssue::Kind::accessibility),
                    PelmSetupIssue{PelmSetupIssue::Kind::account, "Sign in", "Required for Pelm Cloud."}));
    EXPECT_FALSE(fake.engineReady());
    EXPECT_TRUE(fake.translationIsAvailable());
    EXPECT_FALSE(fake.isTranslationModeEnabled());
    EXPECT_EQ(fake.preferredLocalModelId(), "base");
}

// The steps run in order on one fake and each builds on the state left by those before it, so
// moving or removing one changes what the later ones should expect.
TEST_F(DerivedMembers, EachSignalsOnlyWhenItsOwnValueChanges) {
    struct Step {
        const char* name;
        std::function<void()> change;
        // Signals of this step alone, not a running total.
        DerivedSignals expected;
    };
    const Step steps[] = {
        {"the level feeds nothing", [this] { fake.setAmplitude(0.3f); }, {}},
        {"granting the microphone drops one issue",
         [this] { fake.setMicPermissionGranted(true); },
         {.setupIssues = 1}},
        {"signing in readies the cloud engine",
         [this] { fake.setIsSignedIn(true); },
         {.setupIssues = 1, .engineReady = 1}},
        {"a key changes nothing in cloud mode", [this] { fake.setBYOKHasSTTKey(true); }, {}},
        {"storing translate enables translation",
         [this] {
             // Translation was already available in cloud mode, so only the enabled flag turns.
             // The flag turns back when the later switch to on-device makes translation
             // unavailable, although translate stays stored.
             fake.setEngineSettings(
                 settingsWith([](auto& s) { s.outputMode = DictationOutputMode::translate; }));
         },
         {.isTranslationModeEnabled = 1}},
        {"an unrelated setting changes nothing derived",
         [this] { fake.setEngineSettings(settingsWith([](auto& s) { s.saveAudioRecordings = false; })); },
         {}},
        {"on-device without the model: no translation, a download issue, not ready",
         [this] { fake.setEngineSettings(settingsWith([](auto& s) { s.mode = EngineMode::local; })); },
         {.setupIssues = 1, .engineReady = 1, .translationIsAvailable = 1, .isTranslationModeEnabled = 1}},
        {"installing another model changes the preferred one only",
         [this] { fake.setInstalledModelIds({"small"}); },
         {.preferredLocalModelId = 1}},
        {"installing the selection readies the engine and prefers it",
         [this] {
             // Adds the selected model to the one installed before. The download issue goes, the
             // engine becomes ready and the preference moves a second time, while translation
             // stays unavailable and therefore silent.
             fake.setInstalledModelIds({"small", "base"});
         },
         {.setupIssues = 1, .engineReady = 1, .preferredLocalModelId = 1}},
    };
    for (const Step& step : steps) {
        // The expectation below does not stop the loop, so the trace is what tells which step
        // failed.
        SCOPED_TRACE(step.name);
        // Cleared before the change so that the signals of earlier steps do not count.
        counts = {};
        step.change();
        EXPECT_EQ(counts, step.expected);
    }
}

// Reads the value inside the slot rather than after the setter: a value brought up to date only
// after the signal would be recorded as false, true instead of true, false.
TEST(AccountAccessGranted, FollowsIsSignedInAndIsUpToDateWhenItSignals) {
    FakeUiController fake;
    EXPECT_FALSE(fake.accountAccessGranted());
    std::vector<bool> seen;
    QObject::connect(&fake, &UiController::isSignedInChanged,
                     [&] { seen.push_back(fake.accountAccessGranted()); });
    fake.setIsSignedIn(true);
    fake.setIsSignedIn(false);
    EXPECT_THAT(seen, ::testing::ElementsAre(true, false));
}

// The flag starts false and is written only in the slot, so it ends true only if `engineReady`
// already reflects the sign-in while `isSignedInChanged` is being delivered. Cloud mode, the
// initial one, needs nothing more.
TEST_F(DerivedMembers, AreUpToDateWhenTheInputSignals) {
    bool readyInSlot = false;
    QObject::connect(&fake, &UiController::isSignedInChanged, [&] { readyInSlot = fake.engineReady(); });
    fake.setIsSignedIn(true);
    EXPECT_TRUE(readyInSlot);
}

// The slot grants the microphone while the sign-in is still being announced. Two inputs change and
// the issues drop from three to one, yet `setupIssuesChanged` may fire just once, for the final
// list.
TEST_F(DerivedMembers, SignalOnceWhenASlotChangesAnotherInputMeanwhile) {
    QObject::connect(&fake, &UiController::isSignedInChanged, [this] { fake.setMicPermissionGranted(true); });
    fake.setIsSignedIn(true);
    EXPECT_EQ(counts, (DerivedSignals{.setupIssues = 1, .engineReady = 1}));
    // Only the accessibility issue is left, since nothing here grants that permission.
    EXPECT_EQ(fake.setupIssues().size(), 1);
}

// Setting the initial false again must be silent, the repeated true counts once, and the return to
// false is the second change.
TEST(UpdaterApi, CanCheckForUpdatesStartsFalseAndSignalsOncePerRealChange) {
    FakeUpdater updater;
    EXPECT_FALSE(updater.canCheckForUpdates());
    int notified = 0;
    QObject::connect(&updater, &UpdaterApi::canCheckForUpdatesChanged, [&notified] { ++notified; });
    updater.setCanCheckForUpdates(false);
    EXPECT_EQ(notified, 0);
    updater.setCanCheckForUpdates(true);
    updater.setCanCheckForUpdates(true);
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(updater.canCheckForUpdates());
    updater.setCanCheckForUpdates(false);
    EXPECT_EQ(notified, 2);
}

}  // namespace
}  // namespace pelm
