#pragma once
// Which engine turns a dictation's audio into text.

#include <array>
#include <string_view>
#include <utility>

#include "storage/RawValueEnum.h"

namespace pelm {

enum class EngineMode {
    server,  // the cloud gateway
    local,   // on the device (whisper.cpp)
    byok,    // the user's own provider accounts
};

template <>
struct RawValues<EngineMode> {
    static constexpr std::array<std::pair<EngineMode, std::string_view>, 3> table{{
        {EngineMode::server, "server"},
        {EngineMode::local, "local"},
        {EngineMode::byok, "byok"},
    }};
};

}  // namespace pelm
