// The Keychain in the session's real Secret Service (gnome-keyring): the round trip, a replace that keeps
// the item, items with Pelm's attributes written by another client, and a locked collection that a read
// without interaction leaves locked.
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <unistd.h>

#include "AuthTestSupport.h"
#include "auth/Keychain.h"
#include "platform/linux/SecretServiceCalls.h"
#include "platform/linux/SecretServiceStore.h"
#include "support/EventLoop.h"

// GIO after Qt would clash with Qt's "signals" keyword; the D-Bus helpers below are plain GLib.
#undef signals
#include <gio/gio.h>

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runTask;

// Two clients talk to the same Secret Service: the Keychain with its store, which is under test,
// and a small synchronous D-Bus client that prepares and inspects things from outside. Item paths
// are the main evidence: a path that stays the same after a write means the item was replaced, not
// deleted and created again. The keyring outlives a run, so accounts get unique names and the
// tests remove what they create. A session bus with GNOME Keyring is required, because creating a
// collection without a prompt goes through that keyring's own interface.
constexpr int kCallMs = 30000;  // generous: the keyring writes its file on the first store

// The Secret Service's own D-Bus interface, for what the Keychain never does: listing item paths,
// creating and locking a collection.
class SecretServiceBus {
public:
    // Opens a "plain" session, in which secrets cross the bus unencrypted, and keeps its path,
    // since each secret sent later has to name the session it belongs to. Throws
    // std::runtime_error when the bus or the service does not answer, so the test fails while its
    // fixture is being built.
    SecretServiceBus() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        check(error, "no session bus");
        GVariant* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        GVariant* output = nullptr;
        gchar* session = nullptr;
        // Without "&" in the format both results belong to the caller: the path is a copy to free
        // and the variant a reference to drop.
        g_variant_get(opened, "(vo)", &output, &session);
        session_ = session;
        g_free(session);
        g_variant_unref(output);
        g_variant_unref(opened);
    }
    // The session bus connection is shared within the process; this gives up only the reference
    // taken in the constructor.
    ~SecretServiceBus() { g_object_unref(bus_); }
    // A copy would drop the same connection reference a second time.
    SecretServiceBus(const SecretServiceBus&) = delete;
    SecretServiceBus& operator=(const SecretServiceBus&) = delete;

    // Object paths of the items with these attributes, unlocked and locked.
    std::vector<std::string> itemPaths(const std::string& service, const std::string& account) {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        // Only service and account are searched for, not the schema, so items written by other
        // clients are found too.
        g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
        g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
        // Passing the builder for "a{ss}" also ends it, so no g_variant_builder_end is needed and
        // the builder must not be used afterwards.
        GVariant* found = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                               g_variant_new("(a{ss})", &attributes), "(aoao)");
        GVariantIter* unlocked = nullptr;
        GVariantIter* locked = nullptr;
        g_variant_get(found, "(aoao)", &unlocked, &locked);
        std::vector<std::string> paths;
        // The reply sorts the matches into two lists; reading both keeps the result the same
        // whether the collection is locked or not.
        for (GVariantIter* list : {unlocked, locked}) {
            const gchar* path = nullptr;
            // "&o" lends a string that lives inside `found`. emplace_back copies it, which is why
            // `found` may be released only after the loop.
            while (g_variant_iter_next(list, "&o", &path)) {
                paths.emplace_back(path);
            }
            g_variant_iter_free(list);
        }
        g_variant_unref(found);
        return paths;
    }

    // A new collection, unlocked, protected by `password`; no prompt.
    std::string createCollection(const std::string& label, const std::string& password) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string(label.c_str()));
        // The standard CreateCollection call answers with a prompt for the user to choose a
        // password. The keyring's own method takes the password as a secret instead, so the test
        // runs unattended.
        GVariant* created =
            call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                 "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &properties, secret(password)),
                 "(o)");
        const gchar* path = nullptr;
        g_variant_get(created, "(&o)", &path);
        // Copied before `created` is released, because `path` points into it.
        std::string collection = path;
        g_variant_unref(created);
        return collection;
    }

    // An item with Pelm's attributes in `collection`, under `schema` (no "xdg:schema" attribute when empty):
    // Pelm's own schema writes it as the Keychain would, another one as a different client would.
    void createItem(const std::string& collection, const std::string& service, const std::string& account,
                    const std::string& value, const std::string& schema = secretservice::kItemSchemaName) {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        if (!schema.empty()) {
            g_variant_builder_add(&attributes, "{ss}", "xdg:schema", schema.c_str());
        }
        g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
        g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                              g_variant_new_string(account.c_str()));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                              g_variant_builder_end(&attributes));
        // TRUE asks the service to replace an item that has the same attributes. The reply holds
        // the item's path and a prompt's path, and neither is looked at: the collection must be
        // unlocked when this is called, since a locked one would need the prompt before the item
        // exists.
        g_variant_unref(call(collection, "org.freedesktop.Secret.Collection", "CreateItem",
                             g_variant_new("(a{sv}@(oayays)b)", &properties, secret(value), TRUE), "(oo)"));
    }

    void lock(const std::string& object) {
        const gchar* paths[] = {object.c_str()};
        // The reply, with the paths locked and a possible prompt, is dropped, so a caller that
        // depends on the lock has to confirm it with isLocked.
        g_variant_unref(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                             g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), "(aoo)"));
    }

    bool isLocked(const std::string& collection) {
        // Properties.Get wraps its answer in a variant, so there are two references to release:
        // the reply and the boolean inside it.
        GVariant* reply = call(collection, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const bool locked = g_variant_get_boolean(value) != FALSE;
        g_variant_unref(value);
        g_variant_unref(reply);
        return locked;
    }

    // Best effort: unlocks with the password, then deletes.
    void deleteCollection(const std::string& collection, const std::string& password) {
        GError* error = nullptr;
        for (GVariant* reply :
             {g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                          "UnlockWithMasterPassword",
                                          g_variant_new("(o@(oayays))", collection.c_str(), secret(password)),
                                          nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error),
              g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", collection.c_str(),
                                          "org.freedesktop.Secret.Collection", "Delete", nullptr, nullptr,
                                          G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error)}) {
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
            g_clear_error(&error);
        }
    }

private:
    // A secret for the plain session: (session, parameters, value, content type).
    GVariant* secret(const std::string& value) {
        // The "@" parts take ready-made values. The parameters stay empty because a plain session
        // has no cipher to describe, and the value goes by its size, so zero bytes in it survive.
        // The result is a floating reference that the enclosing g_variant_new takes over.
        return g_variant_new(
            "(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1), "text/plain");
    }

    // Calls the service and blocks for up to kCallMs. `parameters` may be floating, as the call
    // consumes it. An error, a timeout or a reply of another type than `replyType` throws;
    // otherwise the caller owns the reply and must release it.
    GVariant* call(const std::string& object, const char* interface, const char* method, GVariant* parameters,
                   const char* replyType) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.secrets", object.c_str(), interface, method, parameters,
            G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error);
        check(error, method);
        return reply;
    }

    // Does nothing without an error. Otherwise it builds the message first, because freeing the
    // error also frees its text, and then throws.
    static void check(GError* error, const char* what) {
        if (error != nullptr) {
            const std::string message = std::string(what) + ": " + error->message;
            g_error_free(error);
            throw std::runtime_error(message);
        }
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
};

std::string uniqueAccount(const char* name) {
    // The process id and a random number keep parallel runs apart, and an item left behind by an
    // aborted run cannot be mistaken for a new one.
    return std::string(name) + "." + std::to_string(::getpid()) + "." + std::to_string(g_random_int());
}

class KeychainInSecretService : public ::testing::Test {
protected:
    std::shared_ptr<SecretServiceStore> store = std::make_shared<SecretServiceStore>();
    // A service name of its own keeps the tests away from a real Pelm sign-in in the same keyring.
    Keychain keychain{store, QStringLiteral("com.pelm.app.test")};
    SecretServiceBus bus;
};

TEST_F(KeychainInSecretService, WritesReadsReplacesInPlaceAndDeletes) {
    const std::string account = uniqueAccount("firebase.id_token");
    const QString name = QString::fromStdString(account);
    EXPECT_EQ(runTask(keychain.data(name, SecretInteraction::never), 60s), std::nullopt);

    runTask(keychain.set(QByteArrayLiteral("first"), name), 60s);
    EXPECT_EQ(runTask(keychain.data(name, SecretInteraction::never), 60s), "first");
    EXPECT_EQ(runTask(keychain.data(name, SecretInteraction::allowed), 60s), "first");
    const auto created = bus.itemPaths("com.pelm.app.test", account);
    ASSERT_EQ(created.size(), 1u);

    // Three single bytes and the seven characters of " second" make 10. The length has to be
    // given, because without it the array would end at the leading zero byte and be empty.
    const QByteArray binary("\x00\xff\x80 second", 10);
    runTask(keychain.set(binary, name), 60s);
    EXPECT_EQ(runTask(keychain.data(name, SecretInteraction::never), 60s), binary);
    // Comparing the whole list covers two mistakes: a delete and create would change the path, and
    // a write that missed the old item would add a second one.
    EXPECT_EQ(bus.itemPaths("com.pelm.app.test", account), created) << "the item was not replaced in place";

    const Keychain other(store, QStringLiteral("com.pelm.app.test.other"));
    EXPECT_EQ(runTask(other.data(name, SecretInteraction::never), 60s), std::nullopt);
    // Succeeds with nothing to delete under the other service; the read after it shows that the
    // item of the same name is untouched.
    runTask(other.remove(name), 60s);
    EXPECT_EQ(runTask(keychain.data(name, SecretInteraction::never), 60s), binary);

    runTask(keychain.remove(name), 60s);
    EXPECT_EQ(runTask(keychain.data(name, SecretInteraction::never), 60s), std::nullopt);
    EXPECT_TRUE(bus.itemPaths("com.pelm.app.test", account).empty());
    EXPECT_NO_THROW(runTask(keychain.remove(name), 60s));
}

// Another client (a command-line tool, a password manager) may write the item with the same attributes
// under its own schema name, or none: Pelm reads it, replaces its secret in place and signs out of it.
TEST_F(KeychainInSecretService, FindsReplacesAndDeletesItemsOfAnotherClient) {
    // The alias leads to whichever collection is the default one, so the test needs no collection
    // name.
    const std::string defaultCollection = "/org/freedesktop/secrets/aliases/default";
    for (const std::string schema : {"org.freedesktop.Secret.Generic", ""}) {
        SCOPED_TRACE("schema \"" + schema + "\"");
        const std::string account = uniqueAccount("firebase.refresh_token");
        const QString name = QString::fromStdString(account);
        bus.createItem(defaultCollection, "com.pelm.app.test", account, "written elsewhere", schema);
        const auto written = bus.itemPaths("com.pelm.app.test", account);
        ASSERT_EQ(written.size(), 1u);

        EXPECT_EQ(runTask(keychain.data(name, SecretInteraction::never), 60s), "written elsewhere");
        runTask(keychain.set(QByteArrayLiteral("renewed"), name), 60s);
        // A lookup that insisted on Pelm's schema would miss this item and create another beside
        // it, giving two paths instead of one.
        EXPECT_EQ(bus.itemPaths("com.pelm.app.test", account), written) << "not replaced in place";
        EXPECT_EQ(runTask(keychain.data(name, SecretInteraction::never), 60s), "renewed");

        runTask(keychain.remove(name), 60s);
        // Asked over the bus client as well, because an item the Keychain merely failed to find
        // would also read as nullopt.
        EXPECT_TRUE(bus.itemPaths("com.pelm.app.test", account).empty()) << "survived sign-out";
        EXPECT_EQ(runTask(keychain.data(name, SecretInteraction::never), 60s), std::nullopt);
    }
}

TEST_F(KeychainInSecretService, AReadWithoutInteractionLeavesALockedCollectionLocked) {
    const std::string password = "locked-collection-password";
    // A collection of its own, so that locking it leaves the default one, used by the other tests,
    // alone.
    const std::string collection = bus.createCollection("Pelm locked-collection test", password);
    const std::string account = uniqueAccount("firebase.refresh_token");
    // Has to come before the lock, while the new collection still accepts items without a prompt.
    bus.createItem(collection, "com.pelm.app.test", account, "kept behind the lock");
    bus.lock(collection);
    // Without a real lock the checks below would prove nothing, so the test stops here.
    ASSERT_TRUE(bus.isLocked(collection));

    // Answered at once as locked (a prompt would have waited until the time limit), and nothing unlocked.
    const SecretReadResult read =
        runTask(store->read(QStringLiteral("com.pelm.app.test"), QString::fromStdString(account),
                            SecretInteraction::never),
                60s);
    // The store is asked directly because the Keychain answers nullopt for locked and absent
    // alike, as the next read shows; only the status tells that the item was found.
    EXPECT_EQ(read.status, SecretStatus::locked);
    EXPECT_TRUE(read.secret.isEmpty());
    EXPECT_EQ(runTask(keychain.data(QString::fromStdString(account), SecretInteraction::never), 60s),
              std::nullopt);
    // Checked after both reads, so neither the store nor the Keychain on top of it can have
    // unlocked the collection.
    EXPECT_TRUE(bus.isLocked(collection));

    // Still reached when an EXPECT above fails, since those let the test go on; otherwise the
    // collection would stay in the user's keyring.
    bus.deleteCollection(collection, password);
}

}  // namespace
}  // namespace pelm
