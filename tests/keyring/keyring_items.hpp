// What the real-keyring tests share: running a helper program, and looking at the
// items the Secret Service holds straight through libsecret, past our backend.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <sys/wait.h>

#include <string>
#include <vector>

namespace lomarin::keyring_test {

// Our schema, matched by name: what secret_password_store writes.
inline const SecretSchema* schema() {
  static const SecretSchema s = {"app.lomarin.desktop.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

// Finds items by the two attributes alone, whatever schema wrote them.
inline const SecretSchema* any_schema() {
  static const SecretSchema s = {"app.lomarin.desktop.Secret",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

struct Spawned {
  int status = -1;
  std::string out;
};

// Runs a program (searched on PATH) and returns its exit status and output.
inline Spawned spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Spawned result;
  GError* error = nullptr;
  gchar* out = nullptr;
  gint wait_status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                    &wait_status, &error)) {
    ADD_FAILURE() << "cannot run " << args[0] << ": " << error->message;
    g_error_free(error);
    return result;
  }
  result.out = out ? out : "";
  g_free(out);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

// The items the Secret Service holds for one entry, in any collection and under
// any schema, locked ones included; nothing is unlocked to list them.
inline std::vector<SecretItem*> items_for(const std::string& entry) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("Lomarin"));
  g_hash_table_insert(attributes, const_cast<char*>("entry"), const_cast<char*>(entry.c_str()));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_NE(service, nullptr);
  std::vector<SecretItem*> out;
  if (service) {
    GList* found = secret_service_search_sync(service, any_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    for (GList* l = found; l; l = l->next) out.push_back(static_cast<SecretItem*>(l->data));
    g_list_free(found);
    g_object_unref(service);
  }
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_hash_table_unref(attributes);
  return out;
}

inline void free_items(std::vector<SecretItem*>& items) {
  for (auto* item : items) g_object_unref(item);
  items.clear();
}

inline std::size_t item_count(const std::string& entry) {
  auto items = items_for(entry);
  const std::size_t n = items.size();
  free_items(items);
  return n;
}

// Stores raw bytes for an entry straight through libsecret, bypassing our checks.
inline void store_raw(const std::string& entry, const std::string& bytes, const char* collection) {
  GError* error = nullptr;
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  const gboolean ok = secret_password_store_binary_sync(schema(), collection, "raw", value, nullptr, &error,
                                                        "service", "Lomarin", "entry", entry.c_str(), nullptr);
  secret_value_unref(value);
  if (!ok) {
    ADD_FAILURE() << (error ? error->message : "store failed");
    if (error) g_error_free(error);
  }
}

// Locks the default collection, as a desktop session that logged in without the
// keyring's password leaves it.
inline void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  const gboolean locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_TRUE(locked) << (error ? error->message : "");
}

// Points the alias "default" at the collection the alias `target` names ("login",
// "session"): the collection new items go to from then on.
inline void point_default_alias_at(const char* target) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, target, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : target);
  const gboolean set = secret_service_set_alias_sync(service, SECRET_COLLECTION_DEFAULT, collection, nullptr, &error);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_TRUE(set) << (error ? error->message : "");
}

// The object path of an item: its collection's path, "/", its number.
inline std::string item_path(SecretItem* item) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)); }

}  // namespace lomarin::keyring_test
