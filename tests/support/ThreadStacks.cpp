/*
 * Builds a text report on a process in two parts: thread states read from /proc, then backtraces
 * from a gdb attached to it. What cannot be read becomes a placeholder or a line in the report
 * instead of an error, so a caller gets the first part even when gdb fails. The call blocks its
 * thread while gdb works.
 */
#include "support/ThreadStacks.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace pelm::testing {
namespace {

QString readTrimmed(const QString& path) {
    QFile file(path);
    // A thread can end between the listing and the reading; its files then give empty strings, and
    // its state shows as "?".
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// "tid name: state, waiting in <kernel function>" for each thread.
QString threadStates(qint64 pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    QString states;
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString stat = readTrimmed(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        // "tid (name) state ...": the name may hold spaces and parentheses, the last ')' ends it.
        const qsizetype nameEnd = stat.lastIndexOf(QLatin1Char(')'));
        const QString state = nameEnd < 0 ? QStringLiteral("?") : stat.mid(nameEnd + 2, 1);
        const QString name = readTrimmed(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
        const QString wchan = readTrimmed(tasks + QLatin1Char('/') + tid + QStringLiteral("/wchan"));
        // The four values go in by one arg() call, which replaces in a single pass: a thread name
        // containing "%3" is left as it is.
        states += QStringLiteral("  thread %1 %2: state %3, waiting in %4\n")
                      .arg(tid, name, state, wchan.isEmpty() ? QStringLiteral("-") : wchan);
    }
    return states.isEmpty() ? QStringLiteral("  (no threads: the process is gone)\n") : states;
}

}  // namespace

QString threadStacks(qint64 pid) {
    // The states are read before gdb attaches, as attaching stops the threads and would hide what
    // they were doing.
    QString report = QStringLiteral("threads of process %1:\n").arg(pid) + threadStates(pid);
    QProcess gdb;
    // Merged, so that gdb's own complaints, such as a refused attach, end up in the report.
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    // Tests never download: no debug information from the network.
    gdb.start(QStringLiteral("gdb"),
              {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-iex"),
               QStringLiteral("set debuginfod enabled off"), QStringLiteral("-p"), QString::number(pid),
               QStringLiteral("-ex"), QStringLiteral("thread apply all bt")});
    if (!gdb.waitForStarted(10'000)) {
        return report + QStringLiteral("gdb did not start: ") + gdb.errorString() + QLatin1Char('\n');
    }
    if (!gdb.waitForFinished(60'000)) {
        gdb.kill();
        // Waiting after the kill lets the process end before the backtraces written so far are
        // read below.
        gdb.waitForFinished(5'000);
        report += QStringLiteral("gdb did not finish within 60 s; what it wrote:\n");
    }
    return report + QString::fromUtf8(gdb.readAll());
}

}  // namespace pelm::testing
