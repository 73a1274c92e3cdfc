// The screens' own stored values: defaults for missing or foreign values, persistence across instances,
// and one change signal per real change (the window root relies on it to leave the onboarding).
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/design/UserDefaults.h"

namespace pelm {
namespace {

// Each test builds UserDefaults on a path inside the fixture's own temporary directory, which
// starts empty, so no value from another test can answer for this one. A test fills the file
// through the setters or writes raw text into it, then reads through the typed getters. Signals
// are recorded in a plain list, with no event loop running.
class UserDefaultsFile : public ::testing::Test {
protected:
    QString path() const { return dir_.filePath(QStringLiteral("defaults.ini")); }
    QTemporaryDir dir_;
};

TEST_F(UserDefaultsFile, MissingKeysGiveTheDefaults) {
    const UserDefaults defaults(path());
    EXPECT_FALSE(defaults.boolean(UserDefaults::hasSeenWelcome));
    EXPECT_EQ(defaults.integer(UserDefaults::onboardingProgressStep), 0);
    // True differs from the false that the first check gets without a fallback, so it can only
    // come from the argument.
    EXPECT_TRUE(defaults.boolean(UserDefaults::onboardingSkippedMicrophone, true));
}

TEST_F(UserDefaultsFile, ValuesOutlastTheInstance) {
    {
        // The inner scope destroys the writer before the reader is built on the same path, so the
        // values cannot come from a live object.
        UserDefaults defaults(path());
        defaults.setBoolean(UserDefaults::hasSeenWelcome, true);
        defaults.setInteger(UserDefaults::onboardingProgressStep, -1);
        defaults.setText(UserDefaults::lastOfferedUpdateVersion, QStringLiteral("1.10.0"));
    }
    const UserDefaults again(path());
    EXPECT_TRUE(again.boolean(UserDefaults::hasSeenWelcome));
    EXPECT_EQ(again.integer(UserDefaults::onboardingProgressStep), -1);
    EXPECT_EQ(again.text(UserDefaults::lastOfferedUpdateVersion), QStringLiteral("1.10.0"));
}

TEST_F(UserDefaultsFile, ForeignValuesGiveTheFallback) {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nhasSeenWelcome=maybe\nonboardingProgressStep=three\n");
    // Closing flushes QFile's buffer, so the text is on disk before UserDefaults opens the path.
    file.close();
    const UserDefaults defaults(path());
    EXPECT_FALSE(defaults.boolean(UserDefaults::hasSeenWelcome));
    // The same stored text gives false above and true here, so the result follows the fallback and
    // not some reading of "maybe".
    EXPECT_TRUE(defaults.boolean(UserDefaults::hasSeenWelcome, true));
    EXPECT_EQ(defaults.integer(UserDefaults::onboardingProgressStep, 7), 7);
}

TEST_F(UserDefaultsFile, ChangedFiresOncePerRealChange) {
    UserDefaults defaults(path());
    QStringList changedKeys;
    // A lambda connected without a context object runs inside the emitting setter, so the list is
    // complete when the check below reads it.
    QObject::connect(&defaults, &UserDefaults::changed,
                     [&changedKeys](const QString& key) { changedKeys << key; });
    defaults.setBoolean(UserDefaults::hasSeenWelcome, false);  // missing before: a change
    defaults.setBoolean(UserDefaults::hasSeenWelcome, false);
    defaults.setBoolean(UserDefaults::hasSeenWelcome, true);
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    // Five writes give three entries: false on the missing key, true, and the first 3. The
    // repeated false and the repeated 3 add none.
    EXPECT_EQ(changedKeys, (QStringList{UserDefaults::hasSeenWelcome, UserDefaults::hasSeenWelcome,
                                        UserDefaults::onboardingProgressStep}));
}

}  // namespace
}  // namespace pelm
