// The credential backend over the Secret Service (gnome-keyring, KeePassXC, …)
// through libsecret's synchronous calls. Each entry is one item in the default
// collection with the attributes service and entry, so that
//   secret-tool lookup service Lomarin entry refresh:example.org:443
// finds it; values are stored as UTF-8 text.
//
// A write that succeeds leaves exactly one item for its entry: the new one in the
// default collection. Items with the same two attributes under another schema
// (written by secret-tool, say) or in another collection are deleted after it, so
// that the entry never stays ambiguous. Locked ones are unlocked before the new
// item is written: when one stays locked, the write fails and writes nothing, and
// when an old copy cannot be deleted after all, the new item is deleted again.
//
// A locked collection is unlocked the way libsecret's own store and search do
// it: the Secret Service answers Unlock with a prompt, which is performed, so the
// desktop shows its unlock dialog; the call waits for the user (on the keyring
// pool, which exists for this) and then tries once more. A dismissed prompt
// leaves the collection locked, which is no access.
//
// The item-path calls are marked unstable by libsecret; they are the calls its own
// store is made of, and the only ones that tell which item a write created.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/secret_backends.hpp"
#include "platform/secret_limits.hpp"
#include "core/secret_text.hpp"
#include "core/utf8_text.hpp"

namespace lomarin::platform {
namespace {

// Items are written under our schema name but found by their two attributes
// alone, so an entry stored by another tool (secret-tool store service Lomarin
// entry …) is the same entry.
const SecretSchema* lomarin_schema() {
  static const SecretSchema schema = {
      "app.lomarin.desktop.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// Owners for the GLib objects of one call.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& name) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("entry"), const_cast<char*>(name.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Errors that mean no Secret Service can be reached, or that it cannot give
// access (a locked collection that could not be unlocked).
bool is_no_access(const GError* error) {
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NOT_FOUND:
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_PERMISSION_DENIED:
      case G_IO_ERROR_TIMED_OUT:
        return true;
      default:
        return false;
    }
  }
  return false;
}

constexpr const char* kDefaultCollectionPath = "/org/freedesktop/secrets/aliases/default";

struct StrvHolder {
  gchar** paths = nullptr;
  ~StrvHolder() { g_strfreev(paths); }
};

SecretFailure map_error(const GError* error) {
  return is_no_access(error) ? SecretFailure::NoStorageAccess : SecretFailure::PlatformFailure;
}

// What every operation needs: a checked name, the shared connection and the
// entry's two attributes. Releases the connection when the call is done.
struct EntryCall {
  std::string service_name;
  std::string entry;
  SecretService* service = nullptr;
  std::unique_ptr<Attributes> attributes;

  ~EntryCall() {
    if (service) g_object_unref(service);
  }

  static Result<std::unique_ptr<EntryCall>, SecretFailure> open(std::string_view service_name,
                                                                std::string_view name) {
    LOMARIN_TRY(check_secret_name(service_name));
    LOMARIN_TRY(check_secret_name(name));
    auto call = std::make_unique<EntryCall>();
    call->service_name = service_name;
    call->entry = name;
    // libsecret keeps one shared connection per process; this only opens it the
    // first time (or after a failure).
    ErrorHolder err;
    call->service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
    if (!call->service) return fail(SecretFailure::NoStorageAccess);
    call->attributes = std::make_unique<Attributes>(call->service_name, call->entry);
    return call;
  }
};

// The new item's properties: its label and its attributes, the schema's name among
// them as libsecret's own store writes it.
GHashTable* item_properties(const EntryCall& call) {
  GHashTable* properties =
      g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, [](gpointer v) { g_variant_unref(static_cast<GVariant*>(v)); });
  const std::string label = call.service_name + " " + call.entry;
  g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(label.c_str())));
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", call.service_name.c_str());
  g_variant_builder_add(&attributes, "{ss}", "entry", call.entry.c_str());
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", lomarin_schema()->name);
  g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&attributes)));
  return properties;
}

bool is_locked(const GError* error) { return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED); }

bool is_missing_object(const GError* error) {
  return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

// Asks the Secret Service to unlock the objects (items or collections) and
// performs the prompt it answers with: the desktop shows its unlock dialog and
// this waits until the user has answered it. A dismissed prompt is no failure
// here; the objects simply stay locked, and the caller's next try says so.
Result<void, SecretFailure> unlock(EntryCall& call, const gchar** paths) {
  gchar** unlocked = nullptr;
  ErrorHolder err;
  secret_service_unlock_dbus_paths_sync(call.service, paths, nullptr, &unlocked, &err.error);
  g_strfreev(unlocked);
  if (err.error) return fail(map_error(err.error));
  return {};
}

// Creates the entry's item in the default collection, replacing the one there with
// the same attributes; gives the new item's object path.
Result<std::string, SecretFailure> create_item(EntryCall& call, std::string_view value) {
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GHashTable* properties = item_properties(call);
  auto create = [&](GError** error) {
    return secret_service_create_item_dbus_path_sync(call.service, kDefaultCollectionPath, properties, secret,
                                                     SECRET_ITEM_CREATE_REPLACE, nullptr, error);
  };
  ErrorHolder err;
  gchar* path = create(&err.error);
  if (!path && err.error && is_locked(err.error)) {
    // A locked default collection (the usual state after an automatic login):
    // the desktop asks for its password, then the item is created once more.
    g_clear_error(&err.error);
    const gchar* collection[] = {kDefaultCollectionPath, nullptr};
    if (auto unlocked = unlock(call, collection); !unlocked) {
      g_hash_table_unref(properties);
      secret_value_unref(secret);
      return fail(unlocked.error());
    }
    path = create(&err.error);
  }
  if (!path && err.error && is_missing_object(err.error)) {
    // No default collection yet: libsecret's store makes one (the desktop may ask
    // for its password), and the item is then created in it again, which replaces
    // what the store wrote.
    g_clear_error(&err.error);
    if (secret_service_store_sync(call.service, lomarin_schema(), call.attributes->table, SECRET_COLLECTION_DEFAULT,
                                  (call.service_name + " " + call.entry).c_str(), secret, nullptr, &err.error)) {
      path = create(&err.error);
    }
  }
  g_hash_table_unref(properties);
  secret_value_unref(secret);
  if (!path) return fail(err.error ? map_error(err.error) : SecretFailure::PlatformFailure);
  std::string created(path);
  g_free(path);
  return created;
}

// The object paths of the entry's items, in any collection and under any schema,
// split into those that are unlocked and those that are locked.
struct FoundPaths {
  StrvHolder unlocked;
  StrvHolder locked;
};

Result<void, SecretFailure> find_paths(EntryCall& call, FoundPaths& found) {
  g_strfreev(found.unlocked.paths);
  g_strfreev(found.locked.paths);
  found.unlocked.paths = nullptr;
  found.locked.paths = nullptr;
  ErrorHolder err;
  if (!secret_service_search_for_dbus_paths_sync(call.service, lomarin_schema(), call.attributes->table, nullptr,
                                                 &found.unlocked.paths, &found.locked.paths, &err.error)) {
    return fail(err.error ? map_error(err.error) : SecretFailure::PlatformFailure);
  }
  return {};
}

// The paths of `list` other than `keep` (none when keep is empty).
std::vector<const gchar*> other_than(gchar** list, const std::string& keep) {
  std::vector<const gchar*> out;
  for (gchar** path = list; path && *path; ++path) {
    if (keep != *path) out.push_back(*path);
  }
  return out;
}

// Deletes every item of the entry but `keep` (an object path; empty keeps none),
// unlocked or locked, in any collection and under any schema. A locked item can
// only be deleted once unlocked, so the desktop is asked to unlock the locked
// ones first. An item that stays (the prompt was dismissed) means no access: the
// caller must not report the entry gone.
Result<void, SecretFailure> remove_items(EntryCall& call, const std::string& keep) {
  FoundPaths found;
  LOMARIN_TRY(find_paths(call, found));
  if (auto locked = other_than(found.locked.paths, keep); !locked.empty()) {
    locked.push_back(nullptr);
    LOMARIN_TRY(unlock(call, locked.data()));
    LOMARIN_TRY(find_paths(call, found));
  }
  for (const gchar* path : other_than(found.unlocked.paths, keep)) {
    ErrorHolder err;
    if (!secret_service_delete_item_dbus_path_sync(call.service, path, nullptr, &err.error)) {
      // Gone meanwhile is what was wanted.
      if (err.error && is_missing_object(err.error)) continue;
      return fail(err.error ? map_error(err.error) : SecretFailure::PlatformFailure);
    }
  }
  if (!other_than(found.locked.paths, keep).empty()) return fail(SecretFailure::NoStorageAccess);
  return {};
}

class LibsecretBackend : public SecretBackend {
 public:
  Result<std::optional<std::string>, SecretFailure> read(std::string_view service_name,
                                                         std::string_view name) override {
    auto call = EntryCall::open(service_name, name);
    if (!call) return fail(call.error());
    ErrorHolder err;
    GList* items = secret_service_search_sync(
        (*call)->service, lomarin_schema(), (*call)->attributes->table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &err.error);
    if (err.error) {
      g_list_free_full(items, g_object_unref);
      return fail(map_error(err.error));
    }
    const guint count = g_list_length(items);
    Result<std::optional<std::string>, SecretFailure> result = std::optional<std::string>{};
    if (count > 1) {
      result = fail(SecretFailure::Ambiguous);
    } else if (count == 1) {
      SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(items->data));
      if (!value) {
        // Still locked after the unlock attempt.
        result = fail(SecretFailure::NoStorageAccess);
      } else {
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        std::string text(data ? data : "", data ? length : 0);
        if (!utf16_length(text)) {
          // Not text, but still the stored secret's bytes.
          cleanse_string(text);
          result = fail(SecretFailure::BadEncoding);
        } else {
          result = std::optional<std::string>{std::move(text)};
        }
        secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  Result<void, SecretFailure> write(std::string_view service_name, std::string_view name,
                                    std::string_view value) override {
    // Names first, then the value, then the store: the same order of refusals as every backend.
    LOMARIN_TRY(check_secret_name(service_name));
    LOMARIN_TRY(check_secret_name(name));
    LOMARIN_TRY(check_secret_value(value));
    auto call = EntryCall::open(service_name, name);
    if (!call) return fail(call.error());
    // Old copies in locked collections are unlocked first: one that stays locked
    // (the prompt dismissed) fails the write before anything is written.
    FoundPaths found;
    LOMARIN_TRY(find_paths(**call, found));
    if (found.locked.paths && *found.locked.paths) {
      LOMARIN_TRY(unlock(**call, const_cast<const gchar**>(found.locked.paths)));
      LOMARIN_TRY(find_paths(**call, found));
      if (found.locked.paths && *found.locked.paths) return fail(SecretFailure::NoStorageAccess);
    }
    auto created = create_item(**call, value);
    if (!created) return fail(created.error());
    auto removed = remove_items(**call, *created);
    if (!removed) {
      // An old copy could not be deleted after all (locked again meanwhile): the
      // new value goes again, so that a failed write leaves no second copy.
      ErrorHolder err;
      secret_service_delete_item_dbus_path_sync((*call)->service, created->c_str(), nullptr, &err.error);
    }
    return removed;
  }

  Result<void, SecretFailure> remove(std::string_view service_name, std::string_view name) override {
    auto call = EntryCall::open(service_name, name);
    if (!call) return fail(call.error());
    return remove_items(**call, std::string());
  }

  Result<std::vector<std::string>, SecretFailure> entry_names(std::string_view service_name) override {
    LOMARIN_TRY(check_secret_name(service_name));
    const std::string service_text(service_name);
    ErrorHolder err;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
    if (!service) return fail(SecretFailure::NoStorageAccess);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service_text.c_str()));
    // Every item of the service in every collection, locked ones included: their
    // attributes are readable without unlocking, and no secret is loaded.
    GList* items = secret_service_search_sync(service, lomarin_schema(), attributes, SECRET_SEARCH_ALL, nullptr,
                                              &err.error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (err.error) {
      g_list_free_full(items, g_object_unref);
      return fail(map_error(err.error));
    }
    std::set<std::string> names;
    for (GList* l = items; l; l = l->next) {
      GHashTable* found = secret_item_get_attributes(static_cast<SecretItem*>(l->data));
      if (!found) continue;
      if (const auto* entry = static_cast<const char*>(g_hash_table_lookup(found, "entry"))) names.insert(entry);
      g_hash_table_unref(found);
    }
    g_list_free_full(items, g_object_unref);
    return std::vector<std::string>(names.begin(), names.end());
  }
};

}  // namespace

std::shared_ptr<SecretBackend> make_libsecret_backend() { return std::make_shared<LibsecretBackend>(); }

}  // namespace lomarin::platform
