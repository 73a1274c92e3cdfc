#pragma once
// Keeps the engine settings in their file ("engine.json" as the controller names it).

#include <string_view>

#include <QCoroTask>

#include "storage/JsonStore.h"
#include "storage/StoredEngineSettings.h"

namespace pelm {

class EngineSettingsStore {
public:
    EngineSettingsStore(const StorageLocation& location, std::string_view filename);

    // The stored record, or the defaults when the file is missing or unreadable.
    QCoro::Task<StoredEngineSettings> current();
    QCoro::Task<> save(StoredEngineSettings settings);

private:
    JsonStore<StoredEngineSettings> store_;
};

}  // namespace pelm
