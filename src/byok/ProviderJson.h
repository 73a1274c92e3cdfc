#pragma once
// Reading the providers' JSON messages: an object or nothing, and the first string among named members.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>

#include <QByteArray>
#include <QString>

#include "net/JsonObject.h"

namespace pelm {

// The first of `names` that is a string member of `object`.
std::optional<QString> firstString(const nlohmann::json& object, std::initializer_list<const char*> names);

}  // namespace pelm
