/*
 * Connects the stored shortcuts to one JsonStore, which receives their codec, defaults and log
 * category at construction. Reads go to read(), while saving and resetting both go to replace()
 * with a whole record, a reset passing the defaults.
 */
#include "storage/BindingStore.h"

#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcBindingStore, PELM_SUBSYSTEM_LIBRARY, "BindingStore")

namespace pelm {

BindingStore::BindingStore(const StorageLocation& location, std::string_view filename)
    : store_(location, filename, StoredBindings::defaults(), {decodeStoredBindings, encodeStoredBindings},
             lcBindingStore()) {}

QCoro::Task<StoredBindings> BindingStore::current() {
    co_return co_await store_.read();
}

QCoro::Task<> BindingStore::save(StoredBindings bindings) {
    co_await store_.replace(std::move(bindings));
}

QCoro::Task<> BindingStore::resetToDefault() {
    co_await store_.replace(StoredBindings::defaults());
}

}  // namespace pelm
