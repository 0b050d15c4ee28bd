/*
 * Shows libnotify desktop notifications, both for direct calls and for the web view's web
 * notifications. Each notification carries a heap ClickData as the data of its "default" action,
 * which libnotify frees through free_click_data along with the notification. A click forwards to
 * the page's notification, if any, then runs the callback and closes the desktop notification. The
 * NotifyNotification reference is dropped in on_closed, and when the page closes its notification
 * the desktop one is closed too.
 */
#include "platform/host/notifications.hpp"

#include <libnotify/notify.h>

namespace lomarin::platform::host {
namespace {

// The static is initialised once, so a failed notify_init is cached as well and never retried.
bool ensure_init() {
  static const bool ready = notify_init("Lomarin");
  return ready;
}

// Owns one reference to page_notification, released in free_click_data.
struct ClickData {
  std::function<void()> on_click;
  WebKitNotification* page_notification = nullptr;  // referenced
};

void free_click_data(gpointer p) {
  auto* data = static_cast<ClickData*>(p);
  if (data->page_notification) g_object_unref(data->page_notification);
  delete data;
}

// The page hears of the click first, then the host callback runs, then the notification is closed.
void on_default_action(NotifyNotification* n, char*, gpointer p) {
  auto* data = static_cast<ClickData*>(p);
  if (data->page_notification) webkit_notification_clicked(data->page_notification);
  if (data->on_click) data->on_click();
  notify_notification_close(n, nullptr);
}

void on_closed(NotifyNotification* n, gpointer) { g_object_unref(n); }

// Takes ownership of `click` on every path: freed here when init fails, otherwise handed to
// libnotify with the action. An empty body is passed as no body.
NotifyNotification* show(const std::string& title, const std::string& body, ClickData* click) {
  if (!ensure_init()) {
    free_click_data(click);
    return nullptr;
  }
  NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  notify_notification_set_app_name(n, "Lomarin");
  notify_notification_add_action(n, "default", "Open", on_default_action, click, free_click_data);
  GError* error = nullptr;
  // Unreferencing the unshown notification also frees its action data and so the ClickData.
  if (!notify_notification_show(n, &error)) {
    g_clear_error(&error);
    g_object_unref(n);
    return nullptr;
  }
  // The notification lives until the desktop reports it closed.
  g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
  return n;
}

// Connected with g_signal_connect_object, so this handler goes away once `n` is finalized.
void on_page_notification_closed(WebKitNotification*, gpointer n) {
  notify_notification_close(NOTIFY_NOTIFICATION(n), nullptr);
}

// Always TRUE, even when showing fails, so WebKit does not handle the notification itself. Each
// notification gets its own copy of the callback.
gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  const auto* on_click = static_cast<std::function<void()>*>(data);
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  auto* click = new ClickData{*on_click, WEBKIT_NOTIFICATION(g_object_ref(notification))};
  NotifyNotification* shown = show(title ? title : "", body ? body : "", click);
  if (shown) {
    g_signal_connect_object(notification, "closed", G_CALLBACK(on_page_notification_closed), shown,
                            GConnectFlags{});
  }
  return TRUE;
}

// Only notification permission is granted; every other request is denied, and both cases count as
// handled.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

// Frees the heap callback when the show-notification handler is disconnected.
void free_callback(gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); }

}  // namespace

bool show_desktop_notification(const std::string& title, const std::string& body, std::function<void()> on_click) {
  return show(title, body, new ClickData{std::move(on_click), nullptr}) != nullptr;
}

// The callback is moved to the heap and lives until that handler is disconnected.
void connect_page_notifications(WebKitWebView* view, std::function<void()> on_click) {
  g_signal_connect_data(view, "show-notification", G_CALLBACK(on_show_notification),
                        new std::function<void()>(std::move(on_click)), free_callback, GConnectFlags{});
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace lomarin::platform::host
