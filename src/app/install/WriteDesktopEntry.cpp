// Writes Pelm's desktop entry for the installed program to standard output, with the same text the
// sign-in's scheme registration writes for the user (the installation runs it):
//   pelm_desktop_entry <installed program> [<shipped sign-in configuration>]
// With a sign-in configuration, the entry also names the program the handler of its sign-in redirect.
#include <cstdio>

#include <QString>

#include "auth/SignInConfiguration.h"
#include "platform/linux/SchemeHandlerEntry.h"

int main(int argc, char* argv[]) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <installed program> [<sign-in configuration>]\n", argv[0]);
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    QString entry;
    if (argc == 3) {
        const auto configuration = pelm::readSignInConfiguration(QString::fromLocal8Bit(argv[2]));
        if (!configuration) {
            std::fprintf(stderr, "%s: %s is not a usable sign-in configuration\n", argv[0], argv[2]);
            return 1;
        }
        entry = pelm::schemeHandlerDesktopEntry(program, configuration->reversedClientID);
        if (entry.isEmpty() && !pelm::applicationDesktopEntry(program).isEmpty()) {
            std::fprintf(stderr, "%s: the REVERSED_CLIENT_ID of %s is not a URL scheme\n", argv[0], argv[2]);
            return 1;
        }
    } else {
        entry = pelm::applicationDesktopEntry(program);
    }
    if (entry.isEmpty()) {
        std::fprintf(stderr, "%s: %s cannot be written in a desktop entry\n", argv[0], argv[1]);
        return 1;
    }
    const QByteArray text = entry.toUtf8();
    return std::fwrite(text.data(), 1, text.size(), stdout) == static_cast<size_t>(text.size()) ? 0 : 1;
}
