/*
 * Checks the pure functions that turn a user's state into setup issues, engine readiness,
 * translation availability and the preferred local model. Two tests share one path: a `Situation`
 * is turned into `ReadinessInputs`, which goes to both `computeSetupIssues` and
 * `computeEngineReady`. The first compares the answers with a table of exact expectations, the
 * second walks every combination of mode and flags and checks rules that must hold throughout. The
 * translation and preferred-model tests feed their functions directly from small tables. No state
 * passes from one case to the next, so rows can be added or moved freely.
 */
#include <set>

#include <gmock/gmock.h>

#include "app/controller/Readiness.h"

namespace pelm {
namespace {

using Kind = PelmSetupIssue::Kind;

// The expected wording is spelled out here, so a change to the user-facing text has to be made in
// this file as well.
const PelmSetupIssue kMicrophone{Kind::microphone, "Microphone access", "Required to hear your dictation."};
const PelmSetupIssue kAccessibility{Kind::accessibility, "Accessibility access",
                                    "Required for global shortcuts and automatic pasting."};
const PelmSetupIssue kCredentials{Kind::credentials, "Complete provider setup",
                                  "Add and test the required API keys."};

// The title is the same in each mode; only the detail depends on it, so each row passes the
// sentence for its own mode.
PelmSetupIssue account(const char* detail) {
    return {Kind::account, "Sign in", detail};
}

// `name` is the display name, not the model id: the id "small.en" gives "Download Small", and an
// id the catalogue lacks gives "Download Selected".
PelmSetupIssue download(const char* name) {
    return {Kind::engine, QStringLiteral("Download ") + QString::fromUtf8(name),
            "Required for on-device transcription."};
}

// One situation of the user, written the way the rules talk about it.
struct Situation {
    // The defaults describe a user with nothing left to set up, in cloud mode. A row therefore
    // names only what departs from that, and changing a default changes the meaning of every row
    // that omits the field.
    EngineMode mode = EngineMode::server;
    bool signedIn = true;
    bool microphone = true;
    bool accessibility = true;
    const char* selectedModel = "base";
    bool selectedModelInstalled = true;
    bool sttKey = true;
    bool llmKey = true;
    bool cleanup = true;

    ReadinessInputs inputs() const {
        ReadinessInputs inputs;
        inputs.micPermissionGranted = microphone;
        inputs.accessibilityGranted = accessibility;
        inputs.isSignedIn = signedIn;
        inputs.engineSettings.mode = mode;
        inputs.engineSettings.offlineModelId = QString::fromUtf8(selectedModel);
        inputs.engineSettings.byokLLMEnabled = cleanup;
        // The installed set holds the selected id or nothing at all, so a situation cannot express
        // "another model is installed". The id must already be in `engineSettings` when it is
        // copied here.
        if (selectedModelInstalled) {
            inputs.installedModelIds.insert(inputs.engineSettings.offlineModelId);
        }
        inputs.byokHasSTTKey = sttKey;
        inputs.byokHasLLMKey = llmKey;
        return inputs;
    }
};

// `issues` is in the order the user should see: permissions first, then the one thing that blocks
// the engine.
struct ReadinessCase {
    const char* name;
    Situation situation;
    QList<PelmSetupIssue> issues;
    bool engineReady;
};

TEST(Readiness, SetupIssuesAndEngineReadyFollowTheModeRules) {
    using enum EngineMode;
    // Fields left out keep the defaults of `Situation`, and those given must follow its
    // declaration order. Signed-out rows expect the account issue alone besides permissions, even
    // with a model or keys missing, because signing in comes first.
    const ReadinessCase cases[] = {
        {"cloud, all granted, signed in", {.mode = server}, {}, true},
        {"cloud ignores the model and the keys",
         {.mode = server, .selectedModelInstalled = false, .sttKey = false, .llmKey = false},
         {},
         true},
        {"cloud, signed out",
         {.mode = server, .signedIn = false},
         {account("Required for Pelm Cloud.")},
         false},
        {"own keys, signed out, both permissions missing",
         {.mode = byok, .signedIn = false, .microphone = false, .accessibility = false, .sttKey = false},
         {kMicrophone, kAccessibility, account("Required before using your own providers.")},
         false},
        {"only accessibility missing: ready to dictate", {.accessibility = false}, {kAccessibility}, true},
        {"only the microphone missing", {.microphone = false}, {kMicrophone}, true},
        {"on-device, signed out: the account, never the download",
         {.mode = local, .signedIn = false, .selectedModelInstalled = false},
         {account("Required for on-device transcription.")},
         false},
        {"on-device, model installed", {.mode = local}, {}, true},
        {"on-device, selection not installed: the catalogue's name",
         {.mode = local, .selectedModel = "small.en", .selectedModelInstalled = false},
         {download("Small")},
         false},
        {"on-device, a multi-word catalogue name",
         {.mode = local, .selectedModel = "large-v3-turbo", .selectedModelInstalled = false},
         {download("Large v3 Turbo")},
         false},
        {"on-device, an id the catalogue does not know",
         {.mode = local, .selectedModel = "my-model", .selectedModelInstalled = false},
         {download("Selected")},
         false},
        {"on-device, permissions come before the download",
         {.mode = local, .microphone = false, .accessibility = false, .selectedModelInstalled = false},
         {kMicrophone, kAccessibility, download("Base")},
         false},
        {"own keys, signed out without keys: only the account",
         {.mode = byok, .signedIn = false, .sttKey = false, .llmKey = false},
         {account("Required before using your own providers.")},
         false},
        {"own keys, both keys, clean-up on", {.mode = byok}, {}, true},
        {"own keys, clean-up off needs no language-model key",
         {.mode = byok, .llmKey = false, .cleanup = false},
         {},
         true},
        {"own keys, clean-up on without a language-model key",
         {.mode = byok, .llmKey = false},
         {kCredentials},
         false},
        {"own keys, no speech-to-text key",
         {.mode = byok, .sttKey = false, .cleanup = false},
         {kCredentials},
         false},
        {"own keys ignore the on-device model", {.mode = byok, .selectedModelInstalled = false}, {}, true},
        {"everything missing at once in own-key mode",
         {.mode = byok, .microphone = false, .accessibility = false, .sttKey = false, .llmKey = false},
         {kMicrophone, kAccessibility, kCredentials},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadinessInputs inputs = c.situation.inputs();
        // List equality also compares order and length, so an extra or misplaced issue fails the
        // row.
        EXPECT_EQ(computeSetupIssues(inputs), c.issues);
        // Readiness leaves permissions out: with only the microphone missing there is one issue,
        // yet the engine is ready.
        EXPECT_EQ(computeEngineReady(inputs), c.engineReady);
    }
}

// Over every combination: at most three issues, never two of a kind, and none exactly when dictation
// works everywhere (microphone, accessibility and a ready engine).
TEST(Readiness, NoIssuesExactlyWhenEverythingIsReady) {
    int combinations = 0;
    for (EngineMode mode : allCases<EngineMode>()) {
        // Seven flags give 128 patterns for each mode. The model id stays at its default.
        for (int bits = 0; bits < (1 << 7); ++bits) {
            // Bit 0 is the lowest. For example, bits = 5 sets bits 0 and 2: signed in and
            // accessibility granted, everything else false.
            const auto bit = [bits](int index) {
                return (bits >> index & 1) != 0;
            };
            const Situation situation{.mode = mode,
                                      .signedIn = bit(0),
                                      .microphone = bit(1),
                                      .accessibility = bit(2),
                                      .selectedModelInstalled = bit(3),
                                      .sttKey = bit(4),
                                      .llmKey = bit(5),
                                      .cleanup = bit(6)};
            const ReadinessInputs inputs = situation.inputs();
            const QList<PelmSetupIssue> issues = computeSetupIssues(inputs);
            SCOPED_TRACE(::testing::Message() << "mode " << rawValue(mode) << ", bits " << bits);
            // Three is reached with both permissions missing plus one of account, download or
            // credentials, which exclude one another.
            EXPECT_LE(issues.size(), 3);
            std::set<Kind> kinds;
            for (const auto& issue : issues) {
                kinds.insert(issue.kind);
            }
            // The set drops repeated kinds, so equal sizes mean that no kind occurred twice.
            EXPECT_EQ(kinds.size(), static_cast<std::size_t>(issues.size()));
            // Comparing the two booleans checks both directions: no issue while something is
            // missing, and no leftover issue once all is ready.
            EXPECT_EQ(issues.isEmpty(),
                      situation.microphone && situation.accessibility && computeEngineReady(inputs));
            ++combinations;
        }
    }
    // Guards against a loop that silently covers less; a new engine mode changes the 3 and needs
    // its own rows above.
    EXPECT_EQ(combinations, 3 * 128);
}

struct TranslationCase {
    EngineMode mode;
    bool cleanup;
    DictationOutputMode output;
    bool available;
    bool enabled;
};

// The table separates what the engine can do from what the user stored. Own keys with clean-up off
// and `translate` stored gives false for both: the choice remains in the settings but has no
// effect.
TEST(Readiness, TranslationNeedsTheStoredChoiceAndAnEngineThatTranslates) {
    using enum EngineMode;
    using Output = DictationOutputMode;
    const TranslationCase cases[] = {
        {server, false, Output::type, true, false},     {server, false, Output::translate, true, true},
        {local, true, Output::translate, false, false}, {local, true, Output::type, false, false},
        {byok, true, Output::translate, true, true},    {byok, false, Output::translate, false, false},
        {byok, true, Output::type, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << rawValue(c.mode) << " clean-up " << c.cleanup << " " << rawValue(c.output));
        StoredEngineSettings settings;
        settings.mode = c.mode;
        settings.byokLLMEnabled = c.cleanup;
        settings.outputMode = c.output;
        EXPECT_EQ(computeTranslationIsAvailable(settings), c.available);
        EXPECT_EQ(computeTranslationModeEnabled(settings), c.enabled);
    }
}

struct PreferredModelCase {
    const char* name;
    const char* selected;
    // A `std::set` iterates in sorted order, whatever order a row lists. "large-v3-turbo"
    // therefore comes before "small.en", and the row expecting "small.en" fails if the function
    // simply takes the first element.
    std::set<QString> installed;
    const char* preferred;
};

// An installed selection wins even when it is outside the preference order. Otherwise the order
// decides, and "base" is the answer when nothing in it is installed, so the result may name a
// model that is not there.
TEST(Readiness, PreferredLocalModelIsTheSelectionOrTheFirstInstalledOfTheOrder) {
    const PreferredModelCase cases[] = {
        {"nothing installed", "small", {}, "base"},
        {"the selection when installed", "small.en", {"base", "small.en"}, "small.en"},
        {"an installed selection outside the order", "medium", {"medium", "base"}, "medium"},
        {"the order, not the set's order", "medium", {"large-v3-turbo", "small", "base.en"}, "base.en"},
        {"small.en before large-v3-turbo", "base", {"small.en", "large-v3-turbo"}, "small.en"},
        {"only models outside the order", "base", {"tiny", "medium"}, "base"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(computePreferredLocalModelId(QString::fromUtf8(c.selected), c.installed), c.preferred);
    }
}

}  // namespace
}  // namespace pelm
