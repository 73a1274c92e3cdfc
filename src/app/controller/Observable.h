#pragma once
// The one rule behind every observable member of the controller surface: an assignment notifies only
// when it changes the value (memberwise for records, element by element for lists, sets and maps).

#include <utility>

namespace pelm {

// Stores `value` in `field` when the two differ; true when it did.
template <typename Field, typename Value>
bool replaceIfDifferent(Field& field, Value&& value) {
    if (field == value) {
        return false;
    }
    field = std::forward<Value>(value);
    return true;
}

}  // namespace pelm
