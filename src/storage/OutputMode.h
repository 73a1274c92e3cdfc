#pragma once
// Whether a dictation is inserted as spoken or translated first.

#include <array>
#include <string_view>
#include <utility>

#include "storage/RawValueEnum.h"

namespace pelm {

enum class DictationOutputMode {
    type,       // insert the dictated text
    translate,  // insert it translated into the selected language
};

template <>
struct RawValues<DictationOutputMode> {
    static constexpr std::array<std::pair<DictationOutputMode, std::string_view>, 2> table{{
        {DictationOutputMode::type, "type"},
        {DictationOutputMode::translate, "translate"},
    }};
};

}  // namespace pelm
