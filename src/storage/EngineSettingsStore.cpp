/*
 * Connects the engine settings to one JsonStore, which receives their codec, defaults and log
 * category at construction. Reads go to read(), and save() passes a whole record to replace(), so
 * callers supply every setting, not just changed ones.
 */
#include "storage/EngineSettingsStore.h"

#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcEngineSettingsStore, PELM_SUBSYSTEM_LIBRARY, "EngineSettingsStore")

namespace pelm {

EngineSettingsStore::EngineSettingsStore(const StorageLocation& location, std::string_view filename)
    : store_(location, filename, StoredEngineSettings::defaults(),
             {decodeStoredEngineSettings, encodeStoredEngineSettings}, lcEngineSettingsStore()) {}

QCoro::Task<StoredEngineSettings> EngineSettingsStore::current() {
    co_return co_await store_.read();
}

QCoro::Task<> EngineSettingsStore::save(StoredEngineSettings settings) {
    co_await store_.replace(std::move(settings));
}

}  // namespace pelm
