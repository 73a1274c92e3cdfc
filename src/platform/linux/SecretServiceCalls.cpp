/*
 * Reads, stores and deletes passwords in the Secret Service, turning libsecret's asynchronous
 * calls into blocking ones with a time limit. Each public function makes one BoundedCalls for its
 * whole duration, searches for matching items through it, and then works on the items found. A
 * search hands back either a list or a finished failure Reply, so callers test the failure first
 * and the list second. GLib objects are held in small owning wrappers, so an early return frees
 * them too. Errors from libsecret, D-Bus and GIO are all reduced to a SecretStatus in one place.
 */
#include "platform/linux/SecretServiceCalls.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <libsecret/secret.h>

namespace pelm::secretservice {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A cancelled call still reports back; this is how long we keep iterating for that report.
constexpr milliseconds kCancellationGrace{2000};

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AsyncResult = std::unique_ptr<GAsyncResult, GObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// Frees the list nodes and drops one reference on each item. A null GList is GLib's empty list, so
// an empty ItemList means no items.
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, SecretValueUnref>;

// Owns the GError that a finish function may set. GLib expects the location to hold null
// beforehand, so use a fresh Error for each call.
class Error {
public:
    Error() = default;
    ~Error() { g_clear_error(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    GError** out() { return &error_; }
    const GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

SecretSchema schemaWith(SecretSchemaFlags flags) {
    // Zeroing the whole struct leaves the attribute after "account" with a null name, which is how
    // libsecret finds the end of the list.
    SecretSchema definition{};
    definition.name = kItemSchemaName;
    definition.flags = flags;
    definition.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    definition.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return definition;
}

// New items carry Pelm's schema name.
const SecretSchema* itemSchema() {
    // Static, so the returned pointer stays valid for calls that are still running after this
    // function returns.
    static const SecretSchema schema = schemaWith(SECRET_SCHEMA_NONE);
    return &schema;
}

// Searches match the attributes alone: an item another client wrote with the same service and account,
// under its own schema name or none, is the same item.
const SecretSchema* searchSchema() {
    static const SecretSchema schema = schemaWith(SECRET_SCHEMA_DONT_MATCH_NAME);
    return &schema;
}

// The table frees its keys and values with g_free, which is why even the literal keys are
// duplicated before they are inserted.
Attributes attributesFor(const std::string& service, const std::string& account) {
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(account.c_str()));
    return attributes;
}

// Expects a non-null error. Codes are compared only after the domain, since the same number means
// different things in different domains.
SecretStatus classify(const GError* error) {
    // Has to come before the G_IO_ERROR branch below, which would otherwise report a cancelled
    // call as unavailable.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return SecretStatus::timedOut;  // we cancel only when the time limit has passed
    }
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED:
                return SecretStatus::locked;
            case SECRET_ERROR_NO_SUCH_OBJECT:
                return SecretStatus::notFound;
            default:
                return SecretStatus::failed;
        }
    }
    // A bus that gave no reply in time is kept apart from one where no service could be reached or
    // started. Any other D-Bus error is a plain failure.
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_NO_REPLY:
                return SecretStatus::timedOut;
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
            case G_DBUS_ERROR_BAD_ADDRESS:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
                return SecretStatus::unavailable;
            default:
                return SecretStatus::failed;
        }
    }
    if (error->domain == G_IO_ERROR) {
        return SecretStatus::unavailable;  // the bus itself: no socket, refused, closed
    }
    return SecretStatus::failed;
}

Reply failure(const GError* error) {
    // The message is checked because building a std::string from a null pointer is undefined.
    return Reply{classify(error), {}, error->message != nullptr ? error->message : ""};
}

// For calls where run() gave null: there is no result to finish, hence no GError to classify.
Reply timedOut() {
    return Reply{SecretStatus::timedOut, {}, "no answer from the Secret Service in time"};
}

// Runs libsecret's asynchronous calls one after another on a private main context of this thread, all of
// them within one deadline.
class BoundedCalls {
public:
    using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

    // The clock starts here, not at the first call, and later calls get what is left: with a limit
    // of 120 s, a search that takes 90 s leaves 30 s for the store after it. GLib delivers an
    // asynchronous call's completion to the context that was thread-default when the call started,
    // so the push must come before any run().
    explicit BoundedCalls(milliseconds limit)
        : context_(g_main_context_new()), deadline_(Clock::now() + limit) {
        g_main_context_push_thread_default(context_);
    }
    // Must run on the thread that constructed the object, as the pushed context belongs to that
    // thread, and the pop comes before the reference is given up.
    ~BoundedCalls() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    BoundedCalls(const BoundedCalls&) = delete;
    BoundedCalls& operator=(const BoundedCalls&) = delete;

    // The call's result, or null when the deadline passed first (the call is then cancelled).
    AsyncResult run(const Start& start) {
        // On the heap: when a cancelled call never reports back, its late report must still find it.
        auto* pending = new Pending;
        // The call is started even when the deadline has already passed; the wait below then fails
        // at once and the call is cancelled.
        start(pending->cancellable, &Pending::completed, pending);
        if (!iterateUntil(*pending, deadline_)) {
            g_cancellable_cancel(pending->cancellable);
            // The grace is added to the limit, so a function can block for about two seconds
            // longer than its caller asked. A result that arrives within it is dropped, even a
            // successful one, so a timeout does not prove that nothing was changed.
            if (!iterateUntil(*pending, Clock::now() + kCancellationGrace)) {
                return nullptr;  // leaves `pending` to the report that never came
            }
            delete pending;
            return nullptr;
        }
        // Takes over the reference and leaves null behind, so that deleting `pending` does not
        // release the result a second time.
        AsyncResult result(std::exchange(pending->result, nullptr));
        delete pending;
        return result;
    }

private:
    // State shared between run() and the completion callback. It owns the cancellable and, once
    // the call has reported, one reference to the result.
    struct Pending {
        GCancellable* cancellable = g_cancellable_new();
        GAsyncResult* result = nullptr;

        ~Pending() {
            g_object_unref(cancellable);
            if (result != nullptr) {
                g_object_unref(result);
            }
        }
        static void completed(GObject* /*source*/, GAsyncResult* result, gpointer self) {
            // GLib only lends the result for the duration of the callback, so a reference is taken
            // to keep it for the finish function.
            static_cast<Pending*>(self)->result = G_ASYNC_RESULT(g_object_ref(result));
        }
    };

    // Drives the context until the callback has stored a result (true) or the deadline passes
    // (false). An iteration may dispatch something other than the awaited completion, so the
    // result and the time left are checked again after each one.
    bool iterateUntil(const Pending& pending, Clock::time_point deadline) {
        while (pending.result == nullptr) {
            // The cast cuts off fractions: with 0.4 ms left this is 0 and counts as expired.
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            // The iteration below blocks until some source is ready. This timer bounds that wait;
            // its callback does nothing but wake the loop. It is destroyed after every pass so
            // that old timers do not pile up in the context.
            GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
            g_source_set_callback(
                timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(timer, context_);
            g_main_context_iteration(context_, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        return true;
    }

    GMainContext* context_;
    Clock::time_point deadline_;
};

// The items matching the service and account, or a failure.
struct Search {
    ItemList items;
    std::optional<Reply> failure;
};

Search search(BoundedCalls& calls, const std::string& service, const std::string& account, int flags) {
    const Attributes attributes = attributesFor(service, account);
    const AsyncResult result =
        calls.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_search(nullptr, searchSchema(), attributes.get(),
                                  static_cast<SecretSearchFlags>(flags), cancellable, done, data);
        });
    if (!result) {
        return {nullptr, timedOut()};
    }
    Error error;
    ItemList items(secret_service_search_finish(nullptr, result.get(), error.out()));
    if (error) {
        return {nullptr, failure(error.get())};
    }
    return {std::move(items), std::nullopt};
}

// The length is passed explicitly, and GLib then rejects zero bytes too, so a secret containing
// one is labelled as binary.
bool isUtf8(const std::string& bytes) {
    return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) != FALSE;
}

}  // namespace

Reply readSecret(const std::string& service, const std::string& account, bool mayUnlock, milliseconds limit) {
    BoundedCalls calls(limit);
    // Without SECRET_SEARCH_ALL libsecret returns at most one match, which is why only the head of
    // the list is read below.
    const int flags = SECRET_SEARCH_LOAD_SECRETS | (mayUnlock ? SECRET_SEARCH_UNLOCK : 0);
    Search found = search(calls, service, account, flags);
    if (found.failure) {
        return *found.failure;
    }
    if (!found.items) {
        return Reply{SecretStatus::notFound, {}, {}};
    }
    // Loaded only when the item is unlocked.
    const Value value(secret_item_get_secret(SECRET_ITEM(found.items->data)));
    if (!value) {
        return Reply{SecretStatus::locked, {}, {}};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Built from pointer and length, so zero bytes inside the secret survive.
    return Reply{SecretStatus::ok, std::string(bytes, length), {}};
}

Reply storeSecret(const std::string& service, const std::string& account, const std::string& secret,
                  milliseconds limit) {
    BoundedCalls calls(limit);
    const Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                       isUtf8(secret) ? "text/plain" : "application/octet-stream"));
    // Existing items get the new secret in place, whichever client wrote them.
    Search found = search(calls, service, account, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (found.failure) {
        return *found.failure;
    }
    // Stops at the first item that fails or times out; items before it already hold the new
    // secret. All of them draw on the one deadline set above.
    for (GList* entry = found.items.get(); entry != nullptr; entry = entry->next) {
        auto* item = SECRET_ITEM(entry->data);
        const AsyncResult result =
            calls.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_item_set_secret(item, value.get(), cancellable, done, data);
            });
        if (!result) {
            return timedOut();
        }
        Error error;
        if (!secret_item_set_secret_finish(item, result.get(), error.out())) {
            return failure(error.get());
        }
    }
    // Every match was updated, so no new item is created beside them.
    if (found.items) {
        return Reply{SecretStatus::ok, {}, {}};
    }
    const Attributes attributes = attributesFor(service, account);
    // The name a keyring manager shows: account "ann" and service "mail" give "ann (mail)".
    const std::string label = account + " (" + service + ")";
    const AsyncResult result =
        calls.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_store(nullptr, itemSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value.get(), cancellable, done, data);
        });
    if (!result) {
        return timedOut();
    }
    Error error;
    if (!secret_service_store_finish(nullptr, result.get(), error.out())) {
        return failure(error.get());
    }
    return Reply{SecretStatus::ok, {}, {}};
}

Reply removeSecret(const std::string& service, const std::string& account, milliseconds limit) {
    BoundedCalls calls(limit);
    // SECRET_SEARCH_ALL matters here: with a single match deleted, a duplicate would remain and
    // turn up at the next read.
    Search found = search(calls, service, account, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (found.failure) {
        return *found.failure;
    }
    if (!found.items) {
        return Reply{SecretStatus::notFound, {}, {}};
    }
    // As in storeSecret, a failure ends the loop and leaves the earlier deletions done. The list
    // holds its own references, so the item objects outlive the deletion of what they stand for.
    for (GList* entry = found.items.get(); entry != nullptr; entry = entry->next) {
        auto* item = SECRET_ITEM(entry->data);
        const AsyncResult result =
            calls.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_item_delete(item, cancellable, done, data);
            });
        if (!result) {
            return timedOut();
        }
        Error error;
        if (!secret_item_delete_finish(item, result.get(), error.out())) {
            return failure(error.get());
        }
    }
    return Reply{SecretStatus::ok, {}, {}};
}

}  // namespace pelm::secretservice
