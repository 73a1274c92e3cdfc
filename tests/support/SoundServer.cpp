/*
 * Runs command-line tools to their end on the calling thread, and through pactl unloads the module
 * behind a microphone and later loads it again. Constructing a MicrophoneRemoved changes nothing
 * in the sound server: it records the module's index, name and arguments, which remove() and the
 * destructor rely on. A failing tool throws everywhere but in the destructor, which takes the
 * quiet call.
 */
#include "support/SoundServer.h"

#include <stdexcept>

#include <QProcess>
#include <QRegularExpression>

namespace pelm::testing {

std::string runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error((program + " " + arguments.join(' ')).toStdString() +
                                 " failed: " + process.errorString().toStdString() + " " +
                                 process.readAllStandardError().toStdString());
    }
    return process.readAllStandardOutput().toStdString();
}

std::string pactl(const QStringList& arguments) {
    return runTool(QStringLiteral("pactl"), arguments);
}

void pactlQuietly(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(30'000);
}

MicrophoneRemoved::MicrophoneRemoved(const std::string& source) : source_(source) {
    // Lines of "index  module  arguments", separated by white space.
    const QStringList lines = QString::fromStdString(pactl({"list", "short", "modules"})).split('\n');
    for (const QString& line : lines) {
        QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Whole fields are compared, so "source_name=mic" does not match "source_name=mic2". A
        // line "7 module-x source_name=mic rate=48000" leaves index 7, name module-x and the last
        // two fields as arguments.
        if (fields.size() > 2 && fields.contains(QString::fromStdString("source_name=" + source))) {
            index_ = fields.takeFirst();
            name_ = fields.takeFirst();
            arguments_ = fields;
        }
    }
    if (index_.isEmpty()) {
        throw std::runtime_error("no module provides the source " + source);
    }
}

void MicrophoneRemoved::remove() {
    pactl({"unload-module", index_});
}

MicrophoneRemoved::~MicrophoneRemoved() {
    // The module comes first, so that the source exists again when it is made the default by name.
    pactlQuietly(QStringList{"load-module", name_} + arguments_);
    pactlQuietly({"set-default-source", QString::fromStdString(source_)});
}

}  // namespace pelm::testing
