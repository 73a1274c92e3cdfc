#include "platform/linux/PseudoTerminals.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace pelm {

namespace {

// /dev/ptmx, or the ptmx of a devpts instance (/dev/pts/ptmx, where /dev/ptmx links to it).
bool isPseudoTerminalMultiplexer(std::string_view target) {
    constexpr std::string_view devptsMultiplexer = "/pts/ptmx";
    return target == "/dev/ptmx" ||
           (target.size() >= devptsMultiplexer.size() &&
            target.substr(target.size() - devptsMultiplexer.size()) == devptsMultiplexer);
}

}  // namespace

bool holdsPseudoTerminalMaster(std::int32_t pid) {
    if (pid <= 0) {
        return false;
    }
    const std::filesystem::path folder = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    std::error_code error;
    std::filesystem::directory_iterator files(folder, error);
    if (error) {
        return false;
    }
    // Stepped with an error code: the process may end while its files are listed.
    std::array<char, 64> target{};
    for (; !error && files != std::filesystem::directory_iterator(); files.increment(error)) {
        // readlink() rather than read_symlink(): no allocation per open file of a busy browser.
        const ssize_t length = ::readlink(files->path().c_str(), target.data(), target.size());
        if (length > 0 && static_cast<std::size_t>(length) < target.size() &&
            isPseudoTerminalMultiplexer(std::string_view(target.data(), static_cast<std::size_t>(length)))) {
            return true;
        }
    }
    return false;
}

}  // namespace pelm
