// The notification-area icon "main": an AppIndicator with the menu "Open Lomarin"
// and "Quit Lomarin", visible exactly while keepInTray is on. An AppIndicator has no
// left-click event; its secondary activation (a middle click) opens the window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/seams.hpp"
#include "platform/host/glib_ui_thread.hpp"

namespace lomarin::platform::host {

class AppIndicatorTray : public TrayIcon {
 public:
  // `icon_png` is written into `icon_dir` for the indicator to load by name.
  // `on_menu` receives the chosen item's id ("open" or "quit") on the UI thread.
  static Result<std::shared_ptr<AppIndicatorTray>, std::string> create(std::span<const unsigned char> icon_png,
                                                                        const std::filesystem::path& icon_dir,
                                                                        std::shared_ptr<GlibUiThread> ui,
                                                                        std::function<void(std::string_view)> on_menu);
  ~AppIndicatorTray() override;

  Result<void> set_visible(bool visible) override;

 private:
  struct Parts;
  explicit AppIndicatorTray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace lomarin::platform::host
