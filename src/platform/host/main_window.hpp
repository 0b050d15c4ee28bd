// The window "main": a frameless GTK window holding the one web view, created
// hidden. Resizable from a thin band along its edges (the page draws its own title
// bar), dark before the page paints, and the MainWindow seam of the application
// state. Every method runs its GTK work on the UI thread and ignores failures.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "context/app_context.hpp"
#include "core/seams.hpp"
#include "platform/host/glib_ui_thread.hpp"

namespace lomarin::platform::host {

class GtkMainWindow : public MainWindow, public std::enable_shared_from_this<GtkMainWindow> {
 public:
  // Takes a reference to `view` and puts it in a new hidden window.
  static std::shared_ptr<GtkMainWindow> create(const WindowConfig& config, WebKitWebView* view, GdkPixbuf* icon,
                                               std::shared_ptr<GlibUiThread> ui);
  ~GtkMainWindow() override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // The close request: the handler answers true to keep the window (hidden).
  void set_close_handler(std::function<bool()> handler) { close_handler_ = std::move(handler); }

  void show() override;
  void unminimize() override;
  void focus() override;
  void hide() override;

  // The page's window buttons.
  void request_close();  // goes through the close request
  void minimize();
  void toggle_maximize();
  bool is_maximized() const;
  // Moves the window with the primary button the page was pressed with; false when
  // no button is held any more.
  bool start_move_drag();

 private:
  GtkMainWindow(GtkWindow* window, WebKitWebView* view, std::shared_ptr<GlibUiThread> ui);
  void on_ui(std::function<void(GtkMainWindow&)> fn);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);

  GtkWindow* window_;
  WebKitWebView* view_;
  std::shared_ptr<GlibUiThread> ui_;
  std::function<bool()> close_handler_;

  // The primary button press currently held on the page, for moving the window.
  bool primary_held_ = false;
  guint press_button_ = 0;
  gint press_x_root_ = 0, press_y_root_ = 0;
  guint32 press_time_ = 0;
  bool resize_cursor_set_ = false;
};

}  // namespace lomarin::platform::host
