/*
 * Converts the shortcuts record to and from JSON bytes; each direction spells out the key names
 * itself, so a key renamed in one must be renamed in the other.
 */
#include "storage/StoredBindings.h"

#include "storage/JsonFields.h"

namespace pelm {

std::optional<StoredBindings> decodeStoredBindings(const QByteArray& bytes) {
    // Starts from the struct's defaults, so a file without the wand keys yields wandKeycode 37 and
    // wandModifiers 262144.
    StoredBindings bindings;
    const auto json = parseJson(bytes);
    JsonFields fields(json);
    fields.required("pttKeycode", bindings.pttKeycode);
    fields.required("pttMinHoldMs", bindings.pttMinHoldMs);
    fields.required("comboModifiers", bindings.comboModifiers);
    fields.required("comboKeycode", bindings.comboKeycode);
    fields.required("handsFreeSilenceTimeoutMs", bindings.handsFreeSilenceTimeoutMs);
    fields.optional("wandModifiers", bindings.wandModifiers);
    fields.optional("wandKeycode", bindings.wandKeycode);
    // One check after all the lookups: a partly filled record is never returned.
    if (!fields.ok()) {
        return std::nullopt;
    }
    return bindings;
}

QByteArray encodeStoredBindings(const StoredBindings& bindings) {
    // The wand keys are written even at their default values, so decoding and re-encoding an older
    // file adds them.
    const nlohmann::json object = {
        {"pttKeycode", bindings.pttKeycode},
        {"pttMinHoldMs", bindings.pttMinHoldMs},
        {"comboModifiers", bindings.comboModifiers},
        {"comboKeycode", bindings.comboKeycode},
        {"handsFreeSilenceTimeoutMs", bindings.handsFreeSilenceTimeoutMs},
        {"wandModifiers", bindings.wandModifiers},
        {"wandKeycode", bindings.wandKeycode},
    };
    return dumpJson(object, /*pretty=*/false);
}

}  // namespace pelm
