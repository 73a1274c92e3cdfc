#pragma once
// A service's reply read as a JSON object: the one reading every client of an outside service shares.

#include <nlohmann/json.hpp>
#include <optional>

#include <QByteArray>

namespace pelm {

// The text as a JSON object; nothing when it does not parse or is not an object.
std::optional<nlohmann::json> jsonObject(const QByteArray& text);

}  // namespace pelm
