// The fake speech gateway as a program of its own, for tests that start the real application: plaintext
// gRPC on 127.0.0.1.
//
//   fake_gateway_server --port N [--final TEXT [--stop-answer-after MS] [--end-of-speech-after-frames N] |
//                       --hang] [--record FILE]
//
// --port N      the port to listen on; 0 takes a free one. The port is always the first line on standard
//               output.
// --final TEXT  each dictation is answered with TEXT as its final transcript once its stop request arrives;
//               the call ends when the client has closed its requests.
// --stop-answer-after MS  the final transcript comes MS milliseconds after the stop request, as from a
//               gateway that cleans the text up; the call ends after it.
// --end-of-speech-after-frames N  the end of speech (an ENDPOINT_END event) follows the N-th audio frame of
//               each call, as a gateway that heard the speaker stop.
// --hang        each call is taken and never answered or ended: only the client's cancellation or
//               deadline ends it.
// --record FILE after every change, FILE holds what the calls carried, as JSON: {"calls": [{"authorization":
//               [...], "started": bool, "wandMode": bool, "wandContext": text, "audioFrames": n,
//               "audioBytes": n, "stopped": bool, "requestsClosed": bool, "cancelled": bool, "ended":
//               bool}]}; replaced whole, never partly written.
// SIGTERM and SIGINT end it with status 0 (open calls are cancelled); bad arguments give status 2, a port
// it cannot listen on status 1.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>

#include "network/FakeGateway.h"

namespace {

using pelm::testing::CallRecord;
using pelm::testing::CallScript;
using pelm::testing::FakeGateway;

struct Options {
    int port = -1;
    std::optional<std::string> finalText;
    int stopAnswerAfterMs = 0;
    int endOfSpeechAfterFrames = 0;  // 0: never
    bool hang = false;
    std::optional<QString> recordPath;
};

int usage(const char* message) {
    std::fprintf(stderr,
                 "fake_gateway_server: %s\n"
                 "usage: fake_gateway_server --port N [--final TEXT [--stop-answer-after MS] "
                 "[--end-of-speech-after-frames N] | --hang] [--record FILE]\n",
                 message);
    return 2;
}

// Whether `value` is all a number from 0, which goes into `count`.
bool parseCount(const std::string& value, int& count) {
    std::size_t used = 0;
    try {
        count = std::stoi(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    return used == value.size() && !value.empty() && count >= 0;
}

// The options, or nothing after a message on standard error.
std::optional<Options> parse(int argc, char** argv, const char*& problem) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        if (name == "--hang") {
            options.hang = true;
            continue;
        }
        if (index + 1 >= argc) {
            problem = "an option lacks its value";
            return std::nullopt;
        }
        const std::string value = argv[++index];
        if (name == "--port") {
            std::size_t used = 0;
            try {
                options.port = std::stoi(value, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != value.size() || value.empty() || options.port < 0 || options.port > 65535) {
                problem = "the port must be a number from 0 to 65535";
                return std::nullopt;
            }
        } else if (name == "--final") {
            options.finalText = value;
        } else if (name == "--stop-answer-after") {
            if (!parseCount(value, options.stopAnswerAfterMs)) {
                problem = "the stop's answer delay must be a number of milliseconds";
                return std::nullopt;
            }
        } else if (name == "--end-of-speech-after-frames") {
            if (!parseCount(value, options.endOfSpeechAfterFrames) || options.endOfSpeechAfterFrames == 0) {
                problem = "the end of speech must follow a frame: a number from 1";
                return std::nullopt;
            }
        } else if (name == "--record") {
            options.recordPath = QString::fromLocal8Bit(value.c_str());
        } else {
            problem = "unknown option";
            return std::nullopt;
        }
    }
    if (options.port < 0) {
        problem = "--port is required";
        return std::nullopt;
    }
    if (options.hang == options.finalText.has_value()) {
        problem = "give exactly one of --final and --hang";
        return std::nullopt;
    }
    return options;
}

QByteArray describe(const std::vector<CallRecord>& calls) {
    QJsonArray list;
    for (const CallRecord& call : calls) {
        QJsonArray authorization;
        for (const std::string& value : call.authorization) {
            authorization.append(QString::fromStdString(value));
        }
        bool started = false;
        bool wandMode = false;
        QString wandContext;
        bool stopped = false;
        qint64 frames = 0;
        qint64 bytes = 0;
        for (const auto& request : call.requests) {
            if (request.has_start()) {
                started = true;
                wandMode = request.start().is_wand_mode();
                wandContext = QString::fromStdString(request.start().wand_context());
            }
            stopped = stopped || request.has_stop();
            if (request.has_audio()) {
                ++frames;
                bytes += static_cast<qint64>(request.audio().audio().size());
            }
        }
        list.append(QJsonObject{{QStringLiteral("authorization"), authorization},
                                {QStringLiteral("started"), started},
                                {QStringLiteral("wandMode"), wandMode},
                                {QStringLiteral("wandContext"), wandContext},
                                {QStringLiteral("audioFrames"), frames},
                                {QStringLiteral("audioBytes"), bytes},
                                {QStringLiteral("stopped"), stopped},
                                {QStringLiteral("requestsClosed"), call.requestsClosed},
                                {QStringLiteral("cancelled"), call.cancelled},
                                {QStringLiteral("ended"), call.ended}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("calls"), list}}).toJson(QJsonDocument::Compact);
}

void record(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        std::fprintf(stderr, "fake_gateway_server: cannot write %s\n", qPrintable(path));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* problem = nullptr;
    const std::optional<Options> options = parse(argc, argv, problem);
    if (!options) {
        return usage(problem);
    }

    // Blocked before gRPC starts its threads, which inherit the mask: the signals are only ever taken below.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    std::optional<FakeGateway> gateway;
    try {
        gateway.emplace(std::nullopt, options->port);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake_gateway_server: %s\n", error.what());
        return 1;
    }
    CallScript script;
    if (options->hang) {
        script.neverEnd();
    } else {
        script.onStop({pelm::testing::transcriptReply(*options->finalText, true)}, std::nullopt,
                      std::chrono::milliseconds(options->stopAnswerAfterMs));
        if (options->endOfSpeechAfterFrames > 0) {
            script.onFrame(static_cast<std::size_t>(options->endOfSpeechAfterFrames),
                           {pelm::testing::eventReply(gateway::ENDPOINT_END)});
        }
    }
    gateway->setDefaultScript(script);
    std::printf("%d\n", gateway->port());
    std::fflush(stdout);

    // The record is brought up to date ten times a second until a signal ends the program.
    QByteArray recorded;
    const timespec tick{0, 100'000'000};
    for (;;) {
        if (options->recordPath) {
            const QByteArray now = describe(gateway->calls());
            if (now != recorded) {
                record(*options->recordPath, now);
                recorded = now;
            }
        }
        if (sigtimedwait(&endSignals, nullptr, &tick) > 0) {
            break;
        }
    }
    gateway.reset();  // cancels the calls still open
    return 0;
}
