// Desktop notifications (libnotify) for the page: its standard Notification
// interface (permission "granted" from the start) and the notification plugin's
// notify command both end up here.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace lomarin::platform::host {

// Shows one notification; false when the desktop has no notification service.
// `on_click` (optional) runs on the UI thread when the user activates it.
bool show_desktop_notification(const std::string& title, const std::string& body,
                               std::function<void()> on_click = {});

// Routes the view's web notifications to the desktop and grants the permission.
// `on_click` runs when one is activated (the host brings its window forward).
void connect_page_notifications(WebKitWebView* view, std::function<void()> on_click);

}  // namespace lomarin::platform::host
