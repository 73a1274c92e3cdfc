// The built `pelm` idling on a desktop, as a signed-in user leaves it on the dashboard: started like the
// acceptance tests start it (a home of its own with the onboarding seen and an account in the session's
// Secret Service), analytics off, every outside service on this computer (so nothing leaves the machine):
// the gateway is the tests' fake in this process ("up") or a port where nothing listens ("down", as when
// offline); the sign-in services and the update feed are such a port. Left to settle after its window
// appears, then watched while idle:
//   - per thread (/proc/<pid>/task/*): wake-ups per second (voluntary and involuntary context switches),
//     in how many of the window's seconds it woke at all and whether that looks periodic, when Pelm's own
//     threads woke, and each thread's CPU time;
//   - the process's CPU time over the window (utime + stime of /proc/<pid>/stat) as % of one core;
//   - its resident memory at the end (VmRSS, split into anonymous and mapped-file pages, and its
//     proportional share Pss) and at its peak (VmHWM).
// Then the goals, each with pass or fail: no periodic wake-ups of Pelm's own threads, under 60 MB
// resident, under 0.1 % of a core.
//
//   scripts/desktop-session build/bench/idle/idle_bench [--idle SECONDS] [--settle SECONDS]
//                                                       [--gateway up|down] [--program PATH]
// (defaults: 60 s idle, 10 s settling, gateway up, the build's pelm). Pelm's log goes to a file, named at
// the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "acceptance/PelmProgram.h"
#include "network/FakeGateway.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Options {
    int idleSeconds = 60;
    int settleSeconds = 10;
    bool gatewayUp = true;
    QString program = QStringLiteral(PELM_PROGRAM);
};

std::optional<Options> parseOptions(const QStringList& arguments) {
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (i + 1 >= arguments.size()) {
            return std::nullopt;
        }
        const QString& name = arguments[i];
        const QString& value = arguments[++i];
        bool ok = true;
        if (name == u"--idle") {
            options.idleSeconds = value.toInt(&ok);
            ok = ok && options.idleSeconds > 0;
        } else if (name == u"--settle") {
            options.settleSeconds = value.toInt(&ok);
            ok = ok && options.settleSeconds >= 0;
        } else if (name == u"--gateway") {
            options.gatewayUp = value == u"up";
            ok = value == u"up" || value == u"down";
        } else if (name == u"--program") {
            options.program = value;
        } else {
            ok = false;
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    return options;
}

std::string firstLine(const fs::path& path) {
    std::string line;
    std::getline(std::ifstream(path), line);
    return line;
}

// The value of a "Key:  value ..." line of a /proc status file, as a number; nothing when absent.
std::optional<long> statusField(const fs::path& status, const std::string& key) {
    std::ifstream file(status);
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(key + ':')) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return std::nullopt;
}

struct ThreadSample {
    std::string name;
    long contextSwitches = 0;
    long long cpuNanoseconds = 0;  // time on a CPU (schedstat)
};

// Every thread of the process, by thread ID; threads that end while being read are left out.
std::map<int, ThreadSample> sampleThreads(int pid) {
    std::map<int, ThreadSample> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
        const auto voluntary = statusField(task.path() / "status", "voluntary_ctxt_switches");
        const auto involuntary = statusField(task.path() / "status", "nonvoluntary_ctxt_switches");
        if (!voluntary || !involuntary) {
            continue;
        }
        ThreadSample sample{firstLine(task.path() / "comm"), *voluntary + *involuntary, 0};
        std::istringstream(firstLine(task.path() / "schedstat")) >> sample.cpuNanoseconds;
        threads[std::stoi(task.path().filename().string())] = sample;
    }
    return threads;
}

// utime + stime of the whole process, in clock ticks.
std::optional<long long> processCpuTicks(int pid) {
    const std::string stat = firstLine(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto afterName = stat.rfind(')');  // the name may hold blanks and parentheses
    if (afterName == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(afterName + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int index = 3; fields >> field; ++index) {  // field 3 is the state; utime is 14, stime 15
        if (index == 14) {
            utime = std::stoll(field);
        } else if (index == 15) {
            stime = std::stoll(field);
            return utime + stime;
        }
    }
    return std::nullopt;
}

// Who a thread belongs to, from its name: the libraries' threads by the names they give them; every other
// thread is one Pelm starts and names itself (its workers, the stores' writers, the event tap).
std::string ownerOf(int tid, int pid, const std::string& name) {
    if (tid == pid) {
        return "Pelm+Qt";  // the main thread: our timers and Qt's event loop
    }
    static const std::pair<const char*, const char*> libraries[] = {
        {"QXcbEventQueue", "Qt"},
        {"QDBusConnection", "Qt"},
        {"Thread (pooled)", "Qt"},
        {"QThread", "Qt"},
        {"threaded-ml", "PulseAudio"},
        {"grpc", "gRPC"},
        {"default-executo", "gRPC"},
        {"resolver-execut", "gRPC"},
        {"timer_manager", "gRPC"},
        {"event_engine", "gRPC"},
        {"gmain", "GLib"},
        {"gdbus", "GLib"},
        {"pool", "GLib"},
    };
    for (const auto& [prefix, owner] : libraries) {
        if (name.starts_with(prefix)) {
            return owner;
        }
    }
    return "Pelm";
}

// A TCP port on this computer that is bound but never listened on, for as long as this object lives: a
// connection to it is refused at once.
class RefusingPort {
public:
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }

    int port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

struct ThreadFigures {
    int tid = 0;
    std::string name;
    std::string owner;
    long wakeUps = 0;
    int secondsAwake = 0;                  // one-second slots of the window in which it woke
    int bursts = 0;                        // runs of consecutive awake slots
    std::vector<std::size_t> burstStarts;  // the second of the window at which each run began
    double cpuMilliseconds = 0;
    bool ours = false;
};

// Awake in three separate stretches or more, or in half of the seconds or more: start-up work that ends
// late (a first update check, a delayed single-shot) gives one or two stretches. A timer of a minute or
// more shows as periodic only over a longer window (--idle).
bool wakesPeriodically(const ThreadFigures& thread, std::size_t seconds) {
    return thread.bursts >= 3 ||
           (thread.secondsAwake >= 3 && 2 * static_cast<std::size_t>(thread.secondsAwake) >= seconds);
}

// The figures of every thread that lived through the window, from one sample per second.
std::vector<ThreadFigures> threadFigures(int pid, const std::vector<std::map<int, ThreadSample>>& samples) {
    std::vector<ThreadFigures> figures;
    for (const auto& [tid, first] : samples.front()) {
        ThreadFigures thread;
        thread.tid = tid;
        thread.name = first.name;
        thread.owner = ownerOf(tid, pid, first.name);
        thread.ours = thread.owner == "Pelm" || thread.owner == "Pelm+Qt";
        const ThreadSample* previous = &first;
        bool wasAwake = false;
        for (std::size_t second = 1; second < samples.size(); ++second) {
            const auto found = samples[second].find(tid);
            if (found == samples[second].end()) {
                break;  // it ended
            }
            const long woke = found->second.contextSwitches - previous->contextSwitches;
            thread.wakeUps += woke;
            thread.secondsAwake += woke > 0 ? 1 : 0;
            if (woke > 0 && !wasAwake) {
                ++thread.bursts;
                thread.burstStarts.push_back(second);
            }
            thread.cpuMilliseconds += (found->second.cpuNanoseconds - previous->cpuNanoseconds) / 1e6;
            wasAwake = woke > 0;
            previous = &found->second;
        }
        figures.push_back(thread);
    }
    std::ranges::sort(figures, [](const auto& a, const auto& b) { return a.wakeUps > b.wakeUps; });
    return figures;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const auto options = parseOptions(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s [--idle SECONDS] [--settle SECONDS] [--gateway up|down] [--program PATH]\n",
                     argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("PELM_DESKTOP_SESSION")) {
        std::fprintf(stderr, "%s: run it inside scripts/desktop-session\n", argv[0]);
        return 2;
    }

    const RefusingPort nowhere;
    std::optional<pelm::testing::FakeGateway> gateway;
    if (options->gatewayUp) {
        gateway.emplace();
    }
    const int gatewayPort = gateway ? gateway->port() : nowhere.port();
    QTemporaryDir root;  // for Pelm's log
    if (!root.isValid() || nowhere.port() == 0 || gatewayPort == 0) {
        std::fprintf(stderr, "%s: no temporary folder or loopback port\n", argv[0]);
        return 1;
    }
    root.setAutoRemove(false);  // the log is named at the end
    const pelm::testing::PelmHome home;
    QProcessEnvironment environment = home.environment(gatewayPort);
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(nowhere.port());
    environment.insert(QStringLiteral("PELM_UPDATE_FEED_URL"), closed + QStringLiteral("/appcast.xml"));
    const QString endpoints =
        environment.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Pelm/endpoints.conf");
    QFile endpointsFile(endpoints);
    if (!endpointsFile.open(QIODevice::WriteOnly) ||
        endpointsFile.write(QStringLiteral("[signIn]\nidentityToolkitURL=%1\nsecureTokenURL=%1\n"
                                           "googleAuthorizationURL=%1\ngoogleTokenURL=%1\n")
                                .arg(closed)
                                .toUtf8()) < 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(endpoints));
        return 1;
    }
    endpointsFile.close();

    const QString log = root.filePath(QStringLiteral("pelm.log"));
    QProcess pelm;
    pelm.setProcessEnvironment(environment);
    pelm.setProcessChannelMode(QProcess::MergedChannels);
    pelm.setStandardOutputFile(log);
    pelm.start(options->program, {});
    if (!pelm.waitForStarted(10'000)) {
        std::fprintf(stderr, "%s: %s did not start\n", argv[0], qPrintable(options->program));
        return 1;
    }
    const int pid = static_cast<int>(pelm.processId());
    const auto stop = [&pelm] {
        pelm.terminate();  // the bounded shutdown
        if (!pelm.waitForFinished(20'000)) {
            pelm.kill();
            pelm.waitForFinished(5'000);
        }
    };

    const auto launched = std::chrono::steady_clock::now();
    while (pelm::testing::x11::largestViewableWindow(pid, QStringLiteral("Pelm")) == 0) {
        if (pelm.state() != QProcess::Running || std::chrono::steady_clock::now() - launched > 60s) {
            std::fprintf(stderr, "%s: Pelm's window did not appear (log: %s)\n", argv[0], qPrintable(log));
            stop();
            return 1;
        }
        std::this_thread::sleep_for(100ms);
    }
    const double windowAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
    std::printf("pelm (pid %d, gateway %s) showed its window after %.1f s; settling %d s, then idle %d s\n",
                pid, options->gatewayUp ? "up" : "down", windowAfter, options->settleSeconds,
                options->idleSeconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(options->settleSeconds));

    // One sample a second; the process's CPU time at both ends.
    std::vector<std::map<int, ThreadSample>> samples;
    const auto start = std::chrono::steady_clock::now();
    const auto ticksBefore = processCpuTicks(pid);
    samples.push_back(sampleThreads(pid));
    for (int second = 1; second <= options->idleSeconds; ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        samples.push_back(sampleThreads(pid));
    }
    const auto ticksAfter = processCpuTicks(pid);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const fs::path status = fs::path("/proc") / std::to_string(pid) / "status";
    const auto rssKiB = statusField(status, "VmRSS");
    const auto peakKiB = statusField(status, "VmHWM");
    const auto anonymousKiB = statusField(status, "RssAnon");  // the heap and stacks
    const auto fileKiB = statusField(status, "RssFile");       // mapped code and data of the libraries
    // Its share of the pages it has in common with other processes (the libraries, mostly).
    const auto proportionalKiB = statusField(fs::path("/proc") / std::to_string(pid) / "smaps_rollup", "Pss");
    const bool survived = pelm.state() == QProcess::Running;
    stop();
    if (!survived || !ticksBefore || !ticksAfter || !rssKiB || !peakKiB) {
        std::fprintf(stderr, "%s: Pelm ended while idle (log: %s)\n", argv[0], qPrintable(log));
        return 1;
    }

    const auto threads = threadFigures(pid, samples);
    std::printf("\n%-18s %7s  %-10s %9s %8s %13s %9s %8s\n", "thread", "tid", "owner", "wake-ups", "per s",
                "seconds awake", "periodic", "CPU ms");
    long totalWakeUps = 0;
    std::vector<std::string> periodicOfOurs;
    for (const auto& thread : threads) {
        totalWakeUps += thread.wakeUps;
        const bool periodic = wakesPeriodically(thread, samples.size() - 1);
        if (periodic && thread.ours) {
            periodicOfOurs.push_back(thread.name);
        }
        std::printf("%-18s %7d  %-10s %9ld %8.2f %9d / %-3zu %9s %8.1f\n", thread.name.c_str(), thread.tid,
                    thread.owner.c_str(), thread.wakeUps, thread.wakeUps / elapsed, thread.secondsAwake,
                    samples.size() - 1, periodic ? "yes" : "no", thread.cpuMilliseconds);
    }
    std::printf(
        "(Pelm+Qt: the main thread, where our timers and Qt's event loop run; GLib: libsecret's and "
        "the D-Bus accessibility bridge's;\n periodic: awake in three separate stretches or more, or in half "
        "of the seconds or more)\n");
    for (const auto& thread : threads) {
        if (thread.ours && thread.wakeUps > 0) {
            std::printf("our %s woke at second", thread.name.c_str());
            for (const std::size_t second : thread.burstStarts) {
                std::printf(" %zu", second);
            }
            std::printf(" of the window\n");
        }
    }
    const double cpuPercent = 100.0 * static_cast<double>(*ticksAfter - *ticksBefore) /
                              static_cast<double>(::sysconf(_SC_CLK_TCK)) / elapsed;
    std::printf("\n%d threads, %.2f wake-ups per second in all over %.1f s\n",
                static_cast<int>(threads.size()), totalWakeUps / elapsed, elapsed);
    double threadMilliseconds = 0;
    for (const auto& thread : threads) {
        threadMilliseconds += thread.cpuMilliseconds;
    }
    std::printf(
        "CPU time: %.3f %% of one core (%lld ticks of 1/%ld s; to the nanosecond, summed over the "
        "threads: %.3f %%)\n",
        cpuPercent, *ticksAfter - *ticksBefore, ::sysconf(_SC_CLK_TCK), threadMilliseconds / 10.0 / elapsed);
    std::printf(
        "resident memory: %.1f MB now (VmRSS: %.1f MB anonymous, %.1f MB of mapped files), %.1f MB at "
        "the peak (VmHWM); its proportional share %.1f MB (Pss)\n",
        *rssKiB / 1024.0, anonymousKiB.value_or(0) / 1024.0, fileKiB.value_or(0) / 1024.0, *peakKiB / 1024.0,
        proportionalKiB.value_or(0) / 1024.0);

    std::string periodicNames;
    for (const auto& name : periodicOfOurs) {
        periodicNames += (periodicNames.empty() ? "" : ", ") + name;
    }
    const bool quiet = periodicOfOurs.empty();
    const bool small = *rssKiB < 60 * 1024;
    const bool cool = cpuPercent < 0.1;
    std::printf("\ngoals:\n");
    std::printf("  no periodic wake-ups of our own threads  %s%s%s\n", quiet ? "pass" : "FAIL",
                quiet ? "" : ": ", periodicNames.c_str());
    std::printf("  under 60 MB resident                     %s (%.2f MB)\n", small ? "pass" : "FAIL",
                *rssKiB / 1024.0);
    std::printf("  under 0.1 %% of a core                    %s (%.3f %%)\n", cool ? "pass" : "FAIL",
                cpuPercent);
    std::printf("\nPelm's log: %s\n", qPrintable(log));
    return 0;
}
