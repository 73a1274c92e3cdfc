/*
 * Picks the first string among alternative member names; members of another type are skipped, but
 * an empty string is accepted.
 */
#include "byok/ProviderJson.h"

namespace pelm {

std::optional<QString> firstString(const nlohmann::json& object, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const auto member = object.find(name);
        if (member != object.end() && member->is_string()) {
            return QString::fromStdString(member->get<std::string>());
        }
    }
    return std::nullopt;
}

}  // namespace pelm
