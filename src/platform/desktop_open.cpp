#include "platform/desktop_open.hpp"

#include <gio/gio.h>

#include <string>

namespace lomarin::platform {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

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

bool show_items_over_dbus(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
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

bool reveal_item(const std::filesystem::path& item) {
  auto uri = to_file_uri(item);
  if (uri.empty()) return false;
  if (show_items_over_dbus(uri)) return true;
  return open_folder(std::filesystem::absolute(item).parent_path());
}

}  // namespace lomarin::platform
