#pragma once
// Enumerations persisted as text ("server", "elevenlabs", "MY_STYLE"). Each one specialises RawValues
// with its cases in display order; the helpers below convert both ways. A text has a case only when it
// equals a stored text exactly, letter case included.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace pelm {

template <typename Enum>
struct RawValues;  // static constexpr std::array<std::pair<Enum, std::string_view>, N> table;

template <typename Enum>
constexpr std::string_view rawValue(Enum value) {
    for (const auto& [candidate, raw] : RawValues<Enum>::table) {
        if (candidate == value) {
            return raw;
        }
    }
    return {};
}

template <typename Enum>
constexpr std::optional<Enum> fromRawValue(std::string_view raw) {
    for (const auto& [value, candidate] : RawValues<Enum>::table) {
        if (candidate == raw) {
            return value;
        }
    }
    return std::nullopt;
}

// Every case, in the order the screens offer them.
template <typename Enum>
constexpr auto allCases() {
    std::array<Enum, RawValues<Enum>::table.size()> cases{};
    std::transform(RawValues<Enum>::table.begin(), RawValues<Enum>::table.end(), cases.begin(),
                   [](const auto& entry) { return entry.first; });
    return cases;
}

}  // namespace pelm
