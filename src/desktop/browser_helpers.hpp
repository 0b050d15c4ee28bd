// Helpers for connecting the companion browser extension: which supported
// browsers are installed, starting one on its extensions page, and showing the
// unpacked extension folder in the file manager.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/result.hpp"

namespace lomarin {

// One place a browser's executable may be: a program name looked up on PATH, or
// a fixed absolute path.
struct BrowserCandidate {
  enum class Kind { OnPath, Absolute };
  Kind kind;
  std::string_view value;
};

struct BrowserRow {
  std::string_view id;
  std::span<const BrowserCandidate> candidates;  // probed in this order
  std::string_view extensions_page;
};

// The supported browsers, in this order: "chrome", "edge", "brave".
std::span<const BrowserRow> browser_table();

// The first candidate of `row` that is an executable file, or nothing.
std::optional<std::filesystem::path> find_browser_executable(const BrowserRow& row);

// The ids of the rows of `table` whose executable is found, in table order.
std::vector<std::string> installed_browsers(std::span<const BrowserRow> table = browser_table());

// Starts the browser `browser` on its extensions page, without waiting for it.
// VALIDATION_FAILED for an unknown id (exact, case-sensitive); BROWSER_NOT_FOUND
// when it is not installed or cannot be started.
Result<void> open_browser_extensions(std::string_view browser, std::span<const BrowserRow> table = browser_table());

inline constexpr std::string_view kExtensionFolderName = "browser-extension";

// Shows the folder's "manifest.json" selected in the file manager.
using RevealItem = std::function<bool(const std::filesystem::path&)>;

// Finds the extension folder in `resource_dir` and shows it; replies its path.
// EXTENSION_MISSING when there is no resource folder or the folder has no
// "manifest.json"; INTERNAL when the file manager cannot be asked.
Result<std::string> reveal_extension_folder(const std::optional<std::filesystem::path>& resource_dir,
                                            const RevealItem& reveal);

// Commands (all on the UI thread).
Reply cmd_installed_browsers(CommandCall& call);
Reply cmd_open_browser_extensions(CommandCall& call);
Reply cmd_reveal_extension_folder(CommandCall& call);

}  // namespace lomarin
