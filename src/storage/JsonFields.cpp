/*
 * Converts between bytes and JSON without throwing on bad input: malformed text parses to a
 * discarded value, and invalid UTF-8 is replaced when dumping.
 */
#include "storage/JsonFields.h"

#include <QByteArray>

namespace pelm {

nlohmann::json parseJson(const QByteArray& bytes) {
    return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
}

QByteArray dumpJson(const nlohmann::json& value, bool pretty) {
    const std::string text =
        value.dump(pretty ? 2 : -1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

}  // namespace pelm
