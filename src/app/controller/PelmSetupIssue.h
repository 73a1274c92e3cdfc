#pragma once
// One open setup step that the home screen, the settings screen and the onboarding's completion panel
// show: a kind (also the row's identity: a list never holds two of one kind), a title and a detail.

#include <array>
#include <iosfwd>
#include <string_view>
#include <utility>

#include <QString>

#include "storage/RawValueEnum.h"

namespace pelm {

struct PelmSetupIssue {
    enum class Kind { microphone, accessibility, engine, account, credentials };

    Kind kind;
    QString title;
    QString detail;

    friend bool operator==(const PelmSetupIssue&, const PelmSetupIssue&) = default;
};

template <>
struct RawValues<PelmSetupIssue::Kind> {
    static constexpr std::array<std::pair<PelmSetupIssue::Kind, std::string_view>, 5> table{{
        {PelmSetupIssue::Kind::microphone, "microphone"},
        {PelmSetupIssue::Kind::accessibility, "accessibility"},
        {PelmSetupIssue::Kind::engine, "engine"},
        {PelmSetupIssue::Kind::account, "account"},
        {PelmSetupIssue::Kind::credentials, "credentials"},
    }};
};

// Printing for test failures.
void PrintTo(const PelmSetupIssue& issue, std::ostream* out);

}  // namespace pelm
