/*
 * Runs desktop tools as child processes and blocks until each one ends.
 */
#include "bubble/DesktopSupport.h"

#include <QProcess>

namespace pelm::testing {

QString runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // Also false when the program could not be started, so a missing tool and one stopped after 20
    // seconds both give an empty string. The second wait lets the killed process end before its
    // QProcess goes.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

void clickAt(int x, int y) {
    runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                        QStringLiteral("click"), QStringLiteral("1")});
}

}  // namespace pelm::testing
