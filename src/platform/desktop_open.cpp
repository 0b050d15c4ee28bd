/*
 * Hands addresses and paths to the desktop through GIO. open_uri and open_folder run
 * synchronously. reveal_item_async chains asynchronous steps: getting the session bus, the file
 * manager's ShowItems call, and on failure opening the folder with its default handler. One
 * heap-allocated RevealJob carries the state through these steps, and whichever step ends the
 * chain deletes it through reveal_finish.
 */
#include "platform/desktop_open.hpp"

#include <gio/gio.h>

#include <string>

namespace lomarin::platform {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

// Relative paths are made absolute first; an empty string stands for failure, and callers check
// for it.
std::string to_file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return {};
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace

bool open_uri(std::string_view uri) {
  std::string text(uri);
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error);
  g_clear_error(&error);
  return ok;
}

bool open_folder(const std::filesystem::path& folder) {
  auto uri = to_file_uri(folder);
  return !uri.empty() && open_uri(uri);
}


namespace {

struct RevealJob {
  std::string item_uri;
  std::string folder_uri;
  std::function<void(bool)> done;
};

// The callback is moved out before the job is deleted, so it runs after the job is freed.
void reveal_finish(RevealJob* job, bool ok) {
  auto done = std::move(job->done);
  delete job;
  if (done) done(ok);
}

void on_folder_opened(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
  g_clear_error(&error);
  reveal_finish(static_cast<RevealJob*>(data), ok);
}

void reveal_fall_back(RevealJob* job) {
  if (job->folder_uri.empty()) return reveal_finish(job, false);
  // The job is passed on to on_folder_opened, which ends the chain.
  g_app_info_launch_default_for_uri_async(job->folder_uri.c_str(), nullptr, nullptr, on_folder_opened, job);
}

void on_items_shown(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  g_clear_error(&error);
  auto* job = static_cast<RevealJob*>(data);
  // Any D-Bus failure falls back to opening the folder, including a call that times out or a file
  // manager service that is not running.
  if (!reply) return reveal_fall_back(job);
  g_variant_unref(reply);
  reveal_finish(job, true);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<RevealJob*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  g_clear_error(&error);
  if (!bus) return reveal_fall_back(job);
  // A null-terminated array for the "^as" argument; the second argument is an empty string.
  const gchar* uris[] = {job->item_uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, on_items_shown, job);
  g_object_unref(bus);
}

}  // namespace

void reveal_item_async(const std::filesystem::path& item, std::function<void(bool)> done) {
  auto* job = new RevealJob{to_file_uri(item), to_file_uri(std::filesystem::absolute(item).parent_path()),
                            std::move(done)};
  // Without an item address, the folder is not tried either.
  if (job->item_uri.empty()) return reveal_finish(job, false);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, job);
}

}  // namespace lomarin::platform
