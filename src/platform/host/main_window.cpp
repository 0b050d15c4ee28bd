/*
 * Builds the main GTK window around the web view and turns the page's primary-button presses into
 * window moves or edge resizes. create() configures the window and connects the signal handlers
 * with the raw object pointer as their data; the destructor disconnects them by that same pointer
 * before releasing its reference to the view. Presses on the view record their position and time,
 * which start_move_drag() later hands to the window manager, while presses in the edge band start
 * a resize at once. The public window actions are posted to the UI thread through on_ui, and each
 * queued task holds a shared pointer to the window.
 */
#include "platform/host/main_window.hpp"

#include <string>

#include "platform/window_edges.hpp"

namespace lomarin::platform::host {
namespace {

// None maps to nullopt, so on_button_press does not start a resize and the press goes on to the
// page.
std::optional<GdkWindowEdge> gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::None: break;
  }
  return std::nullopt;
}

// Names from the CSS cursor set; nullptr for None tells on_motion to restore the page's own
// cursor.
const char* cursor_name(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North: return "n-resize";
    case ResizeEdge::South: return "s-resize";
    case ResizeEdge::East: return "e-resize";
    case ResizeEdge::West: return "w-resize";
    case ResizeEdge::NorthWest: return "nw-resize";
    case ResizeEdge::NorthEast: return "ne-resize";
    case ResizeEdge::SouthWest: return "sw-resize";
    case ResizeEdge::SouthEast: return "se-resize";
    case ResizeEdge::None: break;
  }
  return nullptr;
}

// A window that has no GDK window yet, or is maximized or fullscreen, has no resize band, so
// edge_under reports None and presses and hovering reach the page.
bool can_resize(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || gtk_window_is_maximized(window)) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) == 0;
}

// x and y are relative to `widget` (the view); resize_edge_at decides the band from that point and
// the widget's allocated width and height.
ResizeEdge edge_under(GtkWindow* window, GtkWidget* widget, double x, double y) {
  if (!can_resize(window)) return ResizeEdge::None;
  return resize_edge_at(x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
}

// 96 bytes holds the longest output, e.g. rgba {255,255,255,255} gives "rgba(255,255,255,1.000)";
// alpha 128 prints as 0.502. The style context keeps its own reference to the provider, so
// dropping ours at the end leaves the style in place.
void apply_background(GtkWidget* window, const std::uint8_t rgba[4]) {
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", rgba[0], rgba[1], rgba[2],
                rgba[3] / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

std::shared_ptr<GtkMainWindow> GtkMainWindow::create(const WindowConfig& config, WebKitWebView* view, GdkPixbuf* icon,
                                                     std::shared_ptr<GlibUiThread> ui) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_role(window, config.label.c_str());  // WM_WINDOW_ROLE tells it from the tray icon
  gtk_window_set_default_size(window, config.width, config.height);
  // Zero-initialised; only the minimum size is applied, as GDK_HINT_MIN_SIZE selects.
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (icon) gtk_window_set_icon(window, icon);
  apply_background(widget, config.background_rgba);

  // The same colour goes to the view, so the area shows it before the page first paints; a channel
  // of 32 becomes 0.125.
  const GdkRGBA background{config.background_rgba[0] / 255.0, config.background_rgba[1] / 255.0,
                           config.background_rgba[2] / 255.0, config.background_rgba[3] / 255.0};
  webkit_web_view_set_background_color(view, &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // Realizing creates the GDK window without showing it; can_resize and the cursor code need that
  // GDK window.
  gtk_widget_realize(widget);

  // The constructor is private, hence new instead of make_shared. The handlers get the raw
  // pointer, which stays valid only because the destructor disconnects them.
  auto self = std::shared_ptr<GtkMainWindow>(new GtkMainWindow(window, view, std::move(ui)));
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), self.get());
  // Hover cursors matter only for a resizable frameless window; the press and release handlers are
  // connected in every case because they also serve move drags.
  if (config.resizable && !config.decorations) {
    gtk_widget_add_events(GTK_WIDGET(view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), self.get());
  }
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), self.get());
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), self.get());
  return self;
}

// Only the view gets an extra reference here; the window pointer is held without one.
GtkMainWindow::GtkMainWindow(GtkWindow* window, WebKitWebView* view, std::shared_ptr<GlibUiThread> ui)
    : window_(window), view_(view), ui_(std::move(ui)) {
  g_object_ref(view_);
}

// Disconnecting by `this` keeps GTK from calling a handler with a freed pointer after this object
// is gone.
GtkMainWindow::~GtkMainWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

// The captured shared pointer keeps the window alive until the posted task has run.
void GtkMainWindow::on_ui(std::function<void(GtkMainWindow&)> fn) {
  auto self = shared_from_this();
  ui_->post([self, fn = std::move(fn)] { fn(*self); });
}

void GtkMainWindow::show() {
  on_ui([](GtkMainWindow& w) { gtk_widget_show(GTK_WIDGET(w.window_)); });
}

void GtkMainWindow::unminimize() {
  on_ui([](GtkMainWindow& w) { gtk_window_deiconify(w.window_); });
}

void GtkMainWindow::focus() {
  on_ui([](GtkMainWindow& w) {
    gtk_window_present(w.window_);
    gtk_widget_grab_focus(GTK_WIDGET(w.view_));
  });
}

void GtkMainWindow::hide() {
  on_ui([](GtkMainWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window_)); });
}

void GtkMainWindow::request_close() {
  // The same path as the window manager's close button.
  on_ui([](GtkMainWindow& w) { gtk_window_close(w.window_); });
}

void GtkMainWindow::minimize() {
  on_ui([](GtkMainWindow& w) { gtk_window_iconify(w.window_); });
}

void GtkMainWindow::toggle_maximize() {
  on_ui([](GtkMainWindow& w) {
    if (gtk_window_is_maximized(w.window_)) {
      gtk_window_unmaximize(w.window_);
    } else {
      gtk_window_maximize(w.window_);
    }
  });
}

bool GtkMainWindow::is_maximized() const { return gtk_window_is_maximized(window_); }

// Uses the last recorded press. Returns false after a release or when the press was already used,
// because the flag is cleared on each successful start.
bool GtkMainWindow::start_move_drag() {
  if (!primary_held_) return false;
  primary_held_ = false;  // the window manager owns the pointer from here on
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), press_x_root_, press_y_root_, press_time_);
  return true;
}

// Returning TRUE stops GTK's default handling, so the window is not destroyed.
gboolean GtkMainWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  // With no handler yet (set-up not finished) the window simply closes.
  if (self->close_handler_ && self->close_handler_()) return TRUE;
  return FALSE;
}

// Double- and triple-click events are skipped by the type check; the plain press that precedes
// each one has already been recorded.
gboolean GtkMainWindow::on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) {
    const ResizeEdge edge = edge_under(self->window_, widget, event->x, event->y);
    // Resizable and undecorated are checked again here, since this handler is connected whatever
    // the config was.
    if (auto gdk = gdk_edge(edge); gdk && gtk_window_get_resizable(self->window_) &&
                                   !gtk_window_get_decorated(self->window_)) {
      gtk_window_begin_resize_drag(self->window_, *gdk, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      return TRUE;  // the page never sees a press on the border
    }
    // Root coordinates are truncated to whole pixels for gtk_window_begin_move_drag.
    self->primary_held_ = true;
    self->press_button_ = event->button;
    self->press_x_root_ = static_cast<gint>(event->x_root);
    self->press_y_root_ = static_cast<gint>(event->y_root);
    self->press_time_ = event->time;
  }
  return FALSE;
}

gboolean GtkMainWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  if (event->button == GDK_BUTTON_PRIMARY) self->primary_held_ = false;
  return FALSE;
}

// While button 1 is held (a drag or a text selection) the cursor is left alone.
gboolean GtkMainWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  if (event->state & GDK_BUTTON1_MASK) return FALSE;
  const ResizeEdge edge = edge_under(self->window_, widget, event->x, event->y);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return FALSE;
  // A new cursor is made on each motion inside the band and released after setting, as the GDK
  // window keeps its own reference. The flag limits the reset to the first motion after leaving
  // the band.
  if (const char* name = cursor_name(edge)) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), name);
    gdk_window_set_cursor(gdk, cursor);
    if (cursor) g_object_unref(cursor);
    self->resize_cursor_set_ = true;
  } else if (self->resize_cursor_set_) {
    // Back to the page's own cursor, which it sets again on its next change.
    gdk_window_set_cursor(gdk, nullptr);
    self->resize_cursor_set_ = false;
  }
  return FALSE;
}

}  // namespace lomarin::platform::host
