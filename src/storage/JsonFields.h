#pragma once
// Strict reading of one JSON object into a record. Every field is read into a copy of the record's
// defaults; the first bad value marks the whole object as unreadable, so a caller either gets a complete
// record or none at all, never a mix of stored and default values.
//
//     JsonFields fields(json);
//     fields.required("pttKeycode", record.pttKeycode);
//     fields.optional("wandKeycode", record.wandKeycode);   // missing or null keeps the default
//     if (!fields.ok()) return std::nullopt;

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

#include <QString>

#include "storage/RawValueEnum.h"

namespace pelm {

class JsonFields {
public:
    // A value that is not an object leaves nothing readable.
    explicit JsonFields(const nlohmann::json& object) : object_(object), ok_(object.is_object()) {}
    explicit JsonFields(nlohmann::json&&) = delete;  // keeps a reference: the object must outlive it

    bool ok() const noexcept { return ok_; }

    // The key must be present and hold a valid value.
    template <typename T>
    void required(const char* key, T& field) {
        read(key, field, /*mayBeAbsent=*/false);
    }

    // A missing key or a null value keeps the field as it is.
    template <typename T>
    void optional(const char* key, T& field) {
        read(key, field, /*mayBeAbsent=*/true);
    }

private:
    template <typename T>
    void read(const char* key, T& field, bool mayBeAbsent) {
        if (!ok_) {
            return;
        }
        const auto found = object_.find(key);
        if (found == object_.end() || found->is_null()) {
            ok_ = mayBeAbsent;
            return;
        }
        ok_ = convert(*found, field);
    }

    // A whole number within the field's range; 61.0 counts as 61, 61.5 and true do not.
    template <typename Int>
    requires std::is_integral_v<Int> &&
        (!std::is_same_v<Int, bool>)static bool convert(const nlohmann::json& value, Int& field) {
        using Limits = std::numeric_limits<Int>;
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(Limits::max())) {
                return false;
            }
            field = static_cast<Int>(number);
            return true;
        }
        if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if (number < static_cast<std::int64_t>(Limits::min()) ||
                (number > 0 &&
                 static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(Limits::max()))) {
                return false;
            }
            field = static_cast<Int>(number);
            return true;
        }
        if (value.is_number_float()) {
            const double number = value.get<double>();
            // The bounds are exact powers of two, so the comparisons below are exact.
            const double upper = static_cast<double>(Limits::max()) + 1.0;
            if (!std::isfinite(number) || number != std::trunc(number) ||
                number < static_cast<double>(Limits::min()) || number >= upper) {
                return false;
            }
            field = static_cast<Int>(number);
            return true;
        }
        return false;
    }

    static bool convert(const nlohmann::json& value, bool& field) {
        if (!value.is_boolean()) {
            return false;
        }
        field = value.get<bool>();
        return true;
    }

    static bool convert(const nlohmann::json& value, QString& field) {
        if (!value.is_string()) {
            return false;
        }
        field = QString::fromStdString(value.get_ref<const std::string&>());
        return true;
    }

    // A field that may hold no value takes the value when the key holds a valid one.
    template <typename T>
    static bool convert(const nlohmann::json& value, std::optional<T>& field) {
        T converted{};
        if (!convert(value, converted)) {
            return false;
        }
        field = std::move(converted);
        return true;
    }

    template <typename Enum>
    requires std::is_enum_v<Enum>
    static bool convert(const nlohmann::json& value, Enum& field) {
        if (!value.is_string()) {
            return false;
        }
        const auto parsed = fromRawValue<Enum>(value.get_ref<const std::string&>());
        if (!parsed) {
            return false;
        }
        field = *parsed;
        return true;
    }

    const nlohmann::json& object_;
    bool ok_;
};

// Parses `bytes` as JSON; a discarded value when they are not JSON (never throws).
nlohmann::json parseJson(const QByteArray& bytes);

// Serialises `value`, compact or indented, as UTF-8 (never throws).
QByteArray dumpJson(const nlohmann::json& value, bool pretty);

}  // namespace pelm
