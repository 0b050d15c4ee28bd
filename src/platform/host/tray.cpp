/*
 * Builds the tray icon: it writes the picture to a file the indicator loads by name, builds a
 * two-item menu whose items report their id through one shared callback, and starts hidden.
 * Visibility changes always run on the UI thread, and callers from other threads wait until the
 * change is done. The destructor releases the indicator and the menu it holds references to.
 */
#include "platform/host/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <future>

#include "core/window_control.hpp"
#include "core/files.hpp"

namespace lomarin::platform::host {
namespace {

constexpr const char* kIconName = "lomarin-tray";
// The menu's texts, beside the ids they belong to, and the icon's title.
constexpr std::string_view kTrayOpenText = "Open Lomarin";
constexpr std::string_view kTrayQuitText = "Quit Lomarin";
constexpr std::string_view kTrayTitle = "Lomarin";

// Holds a pointer into Parts, whose address stays fixed because Parts lives on the heap behind a
// unique_ptr. One instance is allocated per item and freed by free_item_data when the signal is
// disconnected.
struct MenuItemData {
  std::function<void(std::string_view)>* on_menu;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<MenuItemData*>(data);
  (*item->on_menu)(item->id);
}

void free_item_data(gpointer data, GClosure*) { delete static_cast<MenuItemData*>(data); }

}  // namespace

struct AppIndicatorTray::Parts {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::shared_ptr<GlibUiThread> ui;
  std::function<void(std::string_view)> on_menu;
};

AppIndicatorTray::AppIndicatorTray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Result<std::shared_ptr<AppIndicatorTray>, std::string> AppIndicatorTray::create(
    std::span<const unsigned char> icon_png, const std::filesystem::path& icon_dir, std::shared_ptr<GlibUiThread> ui,
    std::function<void(std::string_view)> on_menu) {
  // The file is named after kIconName, the name the indicator is given below together with
  // icon_dir as its search path.
  const auto icon_file = icon_dir / (std::string(kIconName) + ".png");
  std::string_view png(reinterpret_cast<const char*>(icon_png.data()), icon_png.size());
  if (png.empty()) return fail(std::string("the tray icon has no picture"));
  if (auto written = replace_file(icon_file, png, NewFileMode::OwnerOnly, TargetLink::Replace); !written) {
    return fail(std::string("cannot write the tray icon's picture"));
  }

  auto parts = std::make_unique<Parts>();
  parts->ui = std::move(ui);
  parts->on_menu = std::move(on_menu);

  parts->menu = gtk_menu_new();
  if (!parts->menu) return fail(std::string("cannot create the tray menu"));
  // Sinks the floating reference so the menu is owned here, which balances the unref in the
  // destructor.
  g_object_ref_sink(parts->menu);
  GtkWidget* open_item = nullptr;
  // The list's order is the menu's order: open first, then quit.
  for (auto [id, text] : {std::pair{kTrayOpenId, kTrayOpenText}, std::pair{kTrayQuitId, kTrayQuitText}}) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(text).c_str());
    if (!item) return fail("cannot create the tray menu item \"" + std::string(id) + "\"");
    g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                          new MenuItemData{&parts->on_menu, std::string(id)}, free_item_data, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), item);
    gtk_widget_show(item);
    // Remembered for the secondary activation target below.
    if (id == kTrayOpenId) open_item = item;
  }

  parts->indicator = app_indicator_new_with_path("app.lomarin.desktop", kIconName,
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (!parts->indicator) return fail(std::string("cannot create the tray icon"));
  app_indicator_set_title(parts->indicator, std::string(kTrayTitle).c_str());
  app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
  if (open_item) app_indicator_set_secondary_activate_target(parts->indicator, open_item);
  // Starts passive, so the icon stays hidden until set_visible(true).
  app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_PASSIVE);
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<AppIndicatorTray>(new AppIndicatorTray(std::move(parts)));
}

AppIndicatorTray::~AppIndicatorTray() {
  if (parts_->indicator) g_object_unref(parts_->indicator);
  if (parts_->menu) g_object_unref(parts_->menu);
}

Result<void> AppIndicatorTray::set_visible(bool visible) {
  auto apply = [indicator = parts_->indicator, visible] {
    app_indicator_set_status(indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  };
  // On the UI thread the change runs directly; posting and then waiting there would block the loop
  // that has to run the task.
  if (parts_->ui->on_ui_thread()) {
    apply();
  } else {
    // Settings changes may come from a task; the indicator is touched on the UI
    // thread only, and the caller learns when it is done.
    std::packaged_task<void()> task(apply);
    auto done = task.get_future();
    auto shared = std::make_shared<std::packaged_task<void()>>(std::move(task));
    parts_->ui->post([shared] { (*shared)(); });
    // Blocks the caller until the posted task has run on the UI thread.
    done.wait();
  }
  return {};
}

}  // namespace lomarin::platform::host
