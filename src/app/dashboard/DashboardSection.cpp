/*
 * Maps each section to its stored text, sidebar label and symbol name through one constant table.
 * The three text lookups index the table by the section's numeric value; the reverse lookup scans
 * it for an exact, case-sensitive match.
 */
#include "app/dashboard/DashboardSection.h"

namespace pelm {

namespace {

struct SectionRow {
    DashboardSection section;
    const char* raw;
    const char* label;
    const char* symbol;
};

constexpr SectionRow kRows[] = {
    {DashboardSection::home, "home", "Home", "house"},
    {DashboardSection::history, "history", "History", "clock"},
    {DashboardSection::dictionary, "dictionary", "Vocabulary", "book.closed"},
    {DashboardSection::settings, "settings", "Settings", "gear"},
};

const SectionRow& rowOf(DashboardSection section) {
    // The rows must stand in enumerator order: dictionary has the value 2 and so reads the third
    // row. A row out of place would silently give another section's texts.
    return kRows[static_cast<int>(section)];
}

}  // namespace

QString rawValue(DashboardSection section) {
    return QString::fromLatin1(rowOf(section).raw);
}

std::optional<DashboardSection> dashboardSectionFrom(const QString& raw) {
    for (const auto& row : kRows) {
        if (raw == QLatin1String(row.raw)) {
            return row.section;
        }
    }
    return std::nullopt;
}

QString sidebarLabel(DashboardSection section) {
    return QString::fromLatin1(rowOf(section).label);
}

QString sidebarSymbol(DashboardSection section) {
    return QString::fromLatin1(rowOf(section).symbol);
}

}  // namespace pelm
