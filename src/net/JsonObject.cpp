/*
 * Parses without exceptions: a failed parse gives a discarded value, which is_object() rejects as
 * it does an array.
 */
#include "net/JsonObject.h"

namespace pelm {

std::optional<nlohmann::json> jsonObject(const QByteArray& text) {
    nlohmann::json value =
        nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!value.is_object()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace pelm
