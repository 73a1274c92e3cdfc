#pragma once
// The dashboard's sections, in sidebar order. The stored text of each is its raw value; "dictionary"
// stands behind the section the sidebar calls Vocabulary.

#include <array>
#include <optional>

#include <QString>

namespace pelm {

enum class DashboardSection { home, history, dictionary, settings };

inline constexpr std::array<DashboardSection, 4> kDashboardSections{
    DashboardSection::home, DashboardSection::history, DashboardSection::dictionary,
    DashboardSection::settings};

// "home", "history", "dictionary", "settings".
QString rawValue(DashboardSection section);
// The section of that raw value; none for any other text.
std::optional<DashboardSection> dashboardSectionFrom(const QString& raw);
// The sidebar label: "Home", "History", "Vocabulary", "Settings".
QString sidebarLabel(DashboardSection section);
// The sidebar symbol: "house", "clock", "book.closed", "gear".
QString sidebarSymbol(DashboardSection section);

}  // namespace pelm
