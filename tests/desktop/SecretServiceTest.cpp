// The session's Secret Service keeps a password item the way Pelm keeps its credentials: attributes
// "service" and "account", written to the default collection, found by a search that never unlocks
// anything, then deleted.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// No Qt header here: Qt's "signals" keyword breaks the GIO headers that libsecret includes.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Generous: a call that takes this long is stuck (typically behind a prompt of a locked collection).
constexpr auto kCallLimit = 30s;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AsyncResult = std::unique_ptr<GAsyncResult, GObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// Owns the GError a libsecret call reports.
class Error {
public:
    Error() = default;
    ~Error() { g_clear_error(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    GError** out() { return &error_; }
    bool reported() const { return error_ != nullptr; }
    std::string message() const { return error_ != nullptr ? error_->message : "no error reported"; }

private:
    GError* error_ = nullptr;
};

// Bounded async calls. libsecret completes an async call on the thread-default GLib main context: this
// one is private to the test and iterated only while a call is awaited, for at most its limit, after
// which the call is cancelled.
class GLibCalls {
public:
    using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

    GLibCalls() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~GLibCalls() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    GLibCalls(const GLibCalls&) = delete;
    GLibCalls& operator=(const GLibCalls&) = delete;

    // Starts a call and returns its result, or null when it did not finish within `limit`.
    AsyncResult run(const Start& start, std::chrono::milliseconds limit) {
        // On the heap and left there after a time-out: a late completion still writes into it.
        auto* pending = new Pending;
        GCancellable* cancellable = g_cancellable_new();
        start(cancellable, &Pending::completed, pending);
        if (!iterateUntil([pending] { return pending->result != nullptr; }, limit)) {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
            return nullptr;
        }
        g_object_unref(cancellable);
        AsyncResult result(pending->result);
        delete pending;
        return result;
    }

private:
    struct Pending {
        GAsyncResult* result = nullptr;
        static void completed(GObject* /*source*/, GAsyncResult* result, gpointer self) {
            static_cast<Pending*>(self)->result = G_ASYNC_RESULT(g_object_ref(result));
        }
    };

    bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        bool expired = false;
        GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
        g_source_set_callback(
            timer,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(timer, context_);
        while (!done() && !expired) {
            g_main_context_iteration(context_, TRUE);
        }
        g_source_destroy(timer);
        g_source_unref(timer);
        return done();
    }

    GMainContext* context_;
};

const SecretSchema* passwordSchema() {
    static const SecretSchema schema = [] {
        SecretSchema definition{};
        definition.name = "com.pelm.app.test.Password";
        definition.flags = SECRET_SCHEMA_NONE;
        definition.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        definition.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return definition;
    }();
    return &schema;
}

Attributes attributesFor(const std::string& account) {
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup("com.pelm.app.test"));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(account.c_str()));
    return attributes;
}

// The secrets of every item that matches `attributes`, read without unlocking anything.
void searchSecrets(GLibCalls& calls, GHashTable* attributes, std::vector<std::string>& secrets) {
    const AsyncResult searched = calls.run(
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_search(
                nullptr, passwordSchema(), attributes,
                static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
                done, data);
        },
        kCallLimit);
    ASSERT_TRUE(searched) << "Secret Service: a search did not finish within " << kCallLimit.count() << " s";
    Error error;
    GList* items = secret_service_search_finish(nullptr, searched.get(), error.out());
    ASSERT_FALSE(error.reported()) << "Secret Service: the search failed: " << error.message();
    for (GList* item = items; item != nullptr; item = item->next) {
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(item->data));
        const gchar* secret = value != nullptr ? secret_value_get_text(value) : nullptr;
        secrets.emplace_back(secret != nullptr ? secret : "(secret not loaded)");
        if (value != nullptr) {
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
}

TEST(SecretService, PasswordItemSurvivesWriteReadDelete) {
    GLibCalls calls;
    // Unique per run, so an item left by an earlier run in the same session cannot answer for this one.
    const std::string account = "smoke-" + std::to_string(getpid()) + "-" + std::to_string(g_random_int());
    const std::string password = "pässwörd for " + account;
    const Attributes attributes = attributesFor(account);

    const AsyncResult stored = calls.run(
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_password_storev(passwordSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   "Pelm desktop smoke test", password.c_str(), cancellable, done, data);
        },
        kCallLimit);
    ASSERT_TRUE(stored) << "Secret Service: storing a password did not finish within " << kCallLimit.count()
                        << " s (is the default collection locked, waiting for a prompt?)";
    Error storeError;
    ASSERT_TRUE(secret_password_store_finish(stored.get(), storeError.out()))
        << "Secret Service: storing a password failed: " << storeError.message();

    std::vector<std::string> found;
    ASSERT_NO_FATAL_FAILURE(searchSecrets(calls, attributes.get(), found));
    EXPECT_EQ(found, std::vector<std::string>{password})
        << "Secret Service: the stored item does not read back";

    const AsyncResult cleared = calls.run(
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_password_clearv(passwordSchema(), attributes.get(), cancellable, done, data);
        },
        kCallLimit);
    ASSERT_TRUE(cleared) << "Secret Service: deleting did not finish within " << kCallLimit.count() << " s";
    Error clearError;
    EXPECT_TRUE(secret_password_clear_finish(cleared.get(), clearError.out()))
        << "Secret Service: deleting found no item to delete: " << clearError.message();

    found.clear();
    ASSERT_NO_FATAL_FAILURE(searchSecrets(calls, attributes.get(), found));
    EXPECT_TRUE(found.empty()) << "Secret Service: the item is still there after it was deleted";
}

}  // namespace
