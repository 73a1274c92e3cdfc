/*
 * Checks which windows declaredWebBrowser takes for a web browser, from desktop entries written
 * into a temporary directory. SetUp fills a system folder and a user folder before each test, and
 * browser() hands both to the lookup with a window class and a program name. The entries leave out
 * different keys, so several cases can match in one way only; adding a key to an entry may change
 * what its case proves.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/linux/WebBrowserEntries.h"

namespace pelm {
namespace {

// A failed open ends only this helper, since ASSERT_TRUE returns from the function it stands in;
// SetUp goes on and the test is still marked failed.
void writeEntry(const QString& folder, const QString& name, const QByteArray& text) {
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The user's applications folder first, the system's after it, as desktops read them.
class WebBrowserEntries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        writeEntry(
            system(), QStringLiteral("chromium.desktop"),
            "[Desktop Entry]\nName=Chromium\nExec=/usr/bin/chromium %U\nCategories=Network;WebBrowser;\n"
            "StartupWMClass=chromium\n");
        // No StartupWMClass, and a file name unlike the program's: "surf-browser" can be matched
        // only through the first word of Exec.
        writeEntry(system(), QStringLiteral("org.example.Surf.desktop"),
                   "[Desktop Entry]\nExec=surf-browser --new-window %u\nCategories=Network;WebBrowser;\n");
        // With neither StartupWMClass nor Exec, the file name without ".desktop" is all that can
        // match the class "firefox-esr".
        writeEntry(system(), QStringLiteral("firefox-esr.desktop"),
                   "[Desktop Entry]\nName=Firefox\nCategories=Network;WebBrowser;\n");
        writeEntry(
            system(), QStringLiteral("org.xfce.mousepad.desktop"),
            "[Desktop Entry]\nName=Mousepad\nCategories=Utility;TextEditor;\nStartupWMClass=Mousepad\n");
        // WebBrowser in another group (an action's) says nothing of the application.
        writeEntry(system(), QStringLiteral("emacs.desktop"),
                   "[Desktop Entry]\nCategories=Development;TextEditor;\nStartupWMClass=Emacs\n"
                   "[Desktop Action browse]\nCategories=WebBrowser;\n");
        writeEntry(system(), QStringLiteral("falkon.desktop"),
                   "[Desktop Entry]\nCategories=Network;WebBrowser;\nStartupWMClass=falkon\n");
        // The user's entry of the same name hides the system's.
        writeEntry(user(), QStringLiteral("falkon.desktop"), "[Desktop Entry]\nCategories=Network;\n");
    }

    QString user() const { return root.filePath(QStringLiteral("home/applications")); }
    QString system() const { return root.filePath(QStringLiteral("usr/applications")); }
    bool browser(const char* windowClass, const char* program = "") const {
        // The order of the folders matters: the user's falkon.desktop hides the system's only
        // because its folder comes first.
        return declaredWebBrowser({QString::fromUtf8(windowClass), QString::fromUtf8(program)},
                                  {user(), system()});
    }

    QTemporaryDir root;
};

TEST_F(WebBrowserEntries, AreFoundByTheWindowsClassOrProgramAsDesktopsFindThem) {
    EXPECT_TRUE(browser("Chromium")) << "by its StartupWMClass, without case";
    EXPECT_TRUE(browser("firefox-esr")) << "by the entry's file name where it names no class";
    EXPECT_FALSE(browser("Mousepad")) << "a text editor";
    EXPECT_FALSE(browser("Emacs")) << "WebBrowser only in an action's group";
    EXPECT_FALSE(browser("falkon")) << "the user's entry hides the system's";
    EXPECT_FALSE(browser("Navigator")) << "no entry for the class";
    EXPECT_FALSE(browser("")) << "a window without a class";
    EXPECT_TRUE(browser("Chromium-browser", "chromium")) << "a class of a profile's own, by its program";
    EXPECT_TRUE(browser("", "surf-browser")) << "by the entry's Exec program";
    EXPECT_FALSE(browser("", "mousepad")) << "an editor's program";
}

}  // namespace
}  // namespace pelm
