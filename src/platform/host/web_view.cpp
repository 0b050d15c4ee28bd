/*
 * Builds the web context, content manager and view for the window, and serves the page's scheme
 * from the embedded asset table. Each request on the scheme is checked for the page's host, mapped
 * to an asset path and answered with the bytes, a content type and fixed security headers. Website
 * data goes into the program's folders when both resolve; otherwise it is kept only in memory. The
 * view is created with hardware acceleration off and the bridge script injected.
 */
#include "platform/host/web_view.hpp"

#include <libsoup/soup.h>
#include <malloc.h>

#include <filesystem>
#include <memory>

#include "platform/host/bridge_script.hpp"
#include "platform/paths.hpp"

namespace lomarin::platform::host {
namespace {

// Owned by the web context: it is registered with the scheme and deleted through free_scheme_data.
struct SchemeData {
  WindowConfig window;
  std::string policy;
};

// A served file's bytes. Large ones are handed back to the system at once: the page
// loads its files once, and the heap would otherwise keep their peak for good.
void free_string(gpointer p) {
  auto* bytes = static_cast<std::string*>(p);
  // 256 * 1024 is 262144 bytes; a 300 KiB asset trims the heap after it is freed, a 10 KiB one
  // does not.
  const bool large = bytes->capacity() >= 256 * 1024;
  delete bytes;
  if (large) malloc_trim(0);
}

void finish_not_found(WebKitURISchemeRequest* request, const char* path) {
  // A null path is formatted as an empty string in the error text.
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const SchemeData*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only the page's own origin: lomarin://localhost/…
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  const bool our_host = parsed && g_strcmp0(g_uri_get_host(parsed), kPageHost) == 0;
  if (parsed) g_uri_unref(parsed);
  if (!our_host || !path) {
    finish_not_found(request, path);
    return;
  }
  // Maps "/" and the empty path to the window's page before the lookup.
  auto asset = AssetTable::lookup(asset_path_for(path, data->window));
  if (!asset) {
    finish_not_found(request, path);
    return;
  }
  // The asset's bytes move into a heap string that the GBytes owns; free_string deletes it when
  // the last reference goes.
  auto* bytes = new std::string(std::move(asset->bytes));
  // The size is taken here because the stream and GBytes only see raw bytes afterwards.
  const auto size = static_cast<gint64>(bytes->size());
  GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(), free_string, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  // The stream keeps its own reference, so this one can be dropped at once.
  g_bytes_unref(gbytes);

  // An asset without a type is sent as a generic byte stream; with nosniff set below, the page
  // does not guess another type.
  const std::string type = asset->content_type.empty() ? "application/octet-stream" : std::string(asset->content_type);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", data->policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void free_scheme_data(gpointer p) { delete static_cast<SchemeData*>(p); }

WebKitWebsiteDataManager* make_data_manager() {
  // The page's local storage lives beside the program's other data; its caches in
  // the user's cache folder.
  // The forget run deletes the same two folders (remove_webview_folders).
  std::string data_dir, cache_dir;
  if (auto dir = webview_data_dir()) data_dir = dir->string();
  if (auto dir = webview_cache_dir()) cache_dir = dir->string();
  // If either folder cannot be resolved, nothing is persisted: the manager keeps its data only in
  // memory.
  if (data_dir.empty() || cache_dir.empty()) return webkit_website_data_manager_new_ephemeral();
  return webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                         cache_dir.c_str(), nullptr);
}

void grant_notifications(WebKitWebContext* context, gpointer) {
  // The origin matches the page URI, so the page's notifications are allowed without asking.
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri("lomarin://localhost/");
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  // Freeing the list frees only its nodes, so the origin is released separately.
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

}  // namespace

std::string page_uri(const WindowConfig& window) {
  std::string out = std::string(kPageScheme) + "://" + kPageHost + "/";
  out.append(window.page.starts_with("/") ? window.page.substr(1) : window.page);
  return out;
}

std::string asset_path_for(std::string_view request_path, const WindowConfig& window) {
  if (request_path.empty() || request_path == "/") {
    // With page "index.html", a request for "" or "/" asks for "/index.html"; any other path is
    // passed on as given.
    return window.page.starts_with("/") ? window.page : "/" + window.page;
  }
  return std::string(request_path);
}

WebParts create_web_parts(const AppContext& app, std::string policy, bool automation) {
  WebParts parts;
  WebKitWebsiteDataManager* data = make_data_manager();
  parts.context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the manager.
  g_object_unref(data);
  webkit_web_context_set_cache_model(parts.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(parts.context);
  // Marked secure and CORS-enabled so the page's own origin behaves like a secure one and can make
  // cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_web_context_register_uri_scheme(parts.context, kPageScheme, serve_asset,
                                         new SchemeData{app.window, std::move(policy)}, free_scheme_data);

  g_signal_connect(parts.context, "initialize-notification-permissions", G_CALLBACK(grant_notifications), nullptr);

  parts.content = webkit_user_content_manager_new();
  // Injected into the top frame only, at document start, so it runs before any of the page's own
  // scripts.
  WebKitUserScript* script = webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(parts.content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(parts.content, kMessageHandlerName, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  // Never accelerated, which matches the software-only drawing the process environment sets up.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Developer tools are enabled only under automation.
  webkit_settings_set_enable_developer_extras(settings, automation ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  parts.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.context, "user-content-manager",
                                            parts.content, "settings", settings, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the settings.
  g_object_unref(settings);
  return parts;
}

}  // namespace lomarin::platform::host
