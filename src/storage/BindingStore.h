#pragma once
// Keeps the user's shortcuts in their file ("bindings.json" as the controller names it).

#include <string_view>

#include <QCoroTask>

#include "storage/JsonStore.h"
#include "storage/StoredBindings.h"

namespace pelm {

class BindingStore {
public:
    BindingStore(const StorageLocation& location, std::string_view filename);

    // The stored record, or the defaults when the file is missing or unreadable.
    QCoro::Task<StoredBindings> current();
    QCoro::Task<> save(StoredBindings bindings);
    QCoro::Task<> resetToDefault();

private:
    JsonStore<StoredBindings> store_;
};

}  // namespace pelm
