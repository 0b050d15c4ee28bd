/*
 * Probes a fixed table of browsers for an installed executable, starts the chosen one detached on
 * its extensions page, and asks the file manager to show the bundled extension folder. Each row
 * lists candidates that are tried in order. find_browser_executable is the one probe that
 * installed_browsers and open_browser_extensions share. The cmd_ functions only unpack the call's
 * arguments and turn results into replies.
 */
#include "desktop/browser_helpers.hpp"

#include <system_error>

#include "desktop/save_text.hpp"
#include "platform/desktop_open.hpp"
#include "platform/executables.hpp"
#include "platform/resources.hpp"

namespace lomarin {
namespace {

using K = BrowserCandidate::Kind;

// Names on PATH are tried before the fixed install path.
constexpr BrowserCandidate kChrome[] = {
    {K::OnPath, "google-chrome"},
    {K::OnPath, "google-chrome-stable"},
    {K::Absolute, "/opt/google/chrome/chrome"},
};
constexpr BrowserCandidate kEdge[] = {
    {K::OnPath, "microsoft-edge"},
    {K::OnPath, "microsoft-edge-stable"},
    {K::Absolute, "/opt/microsoft/msedge/msedge"},
};
constexpr BrowserCandidate kBrave[] = {
    {K::OnPath, "brave-browser"},
    {K::OnPath, "brave"},
    {K::Absolute, "/opt/brave.com/brave/brave"},
};

constexpr BrowserRow kBrowsers[] = {
    {"chrome", kChrome, "chrome://extensions"},
    {"edge", kEdge, "edge://extensions"},
    {"brave", kBrave, "brave://extensions"},
};

}  // namespace

std::span<const BrowserRow> browser_table() { return kBrowsers; }

// Stops at the first hit: with "google-chrome" on PATH and the file under /opt both present, the
// PATH result wins.
std::optional<std::filesystem::path> find_browser_executable(const BrowserRow& row) {
  for (const auto& candidate : row.candidates) {
    if (candidate.kind == K::OnPath) {
      if (auto found = platform::find_on_path(candidate.value)) return found;
    } else {
      std::filesystem::path path(candidate.value);
      if (platform::is_executable_file(path)) return path;
    }
  }
  return std::nullopt;
}

std::vector<std::string> installed_browsers(std::span<const BrowserRow> table) {
  std::vector<std::string> out;
  for (const auto& row : table) {
    if (find_browser_executable(row)) out.emplace_back(row.id);
  }
  return out;
}

// The id is matched by exact string comparison, so "Chrome" finds no row.
Result<void> open_browser_extensions(std::string_view browser, std::span<const BrowserRow> table) {
  const BrowserRow* row = nullptr;
  for (const auto& r : table) {
    if (r.id == browser) {
      row = &r;
      break;
    }
  }
  if (!row) return fail(AppError::make(codes::kValidationFailed));
  auto executable = find_browser_executable(*row);
  if (!executable) return fail(AppError::make(codes::kBrowserNotFound));
  auto started = platform::spawn_detached(*executable, std::string(row->extensions_page));
  // A failed start is also reported as BROWSER_NOT_FOUND, so the page cannot tell it apart from an
  // absent browser.
  if (!started) return fail(AppError::make(codes::kBrowserNotFound));
  return {};
}

Result<std::string> reveal_extension_folder(const std::optional<std::filesystem::path>& resource_dir,
                                            const RevealItem& reveal) {
  if (!resource_dir) return fail(AppError::make(codes::kExtensionMissing));
  const std::filesystem::path folder = *resource_dir / kExtensionFolderName;
  const std::filesystem::path manifest = folder / "manifest.json";
  std::error_code ec;
  // An error while checking counts as missing, since exists returns false in that case.
  if (!std::filesystem::exists(manifest, ec)) return fail(AppError::make(codes::kExtensionMissing));
  // The manifest, not the folder, goes to the file manager so that it can be shown selected. The
  // reply still carries the folder path.
  auto absolute = std::filesystem::absolute(manifest, ec);
  if (ec) return fail(AppError::make(codes::kInternal));
  // An empty callback and a refused request both end as INTERNAL.
  if (!reveal || !reveal(absolute)) return fail(AppError::make(codes::kInternal));
  return path_to_display_text(folder);
}

Reply cmd_installed_browsers(CommandCall&) {
  Json ids = Json::array();
  for (auto& id : installed_browsers()) ids.push_back(std::move(id));
  return Reply::success(std::move(ids));
}

Reply cmd_open_browser_extensions(CommandCall& call) {
  auto browser = call.text("browser");
  // A missing or non-text "browser" argument is answered with the argument error's text before any
  // lookup.
  if (!browser) return Reply::text(browser.error());
  return Reply::from(open_browser_extensions(*browser));
}

Reply cmd_reveal_extension_folder(CommandCall&) {
  return Reply::from(reveal_extension_folder(
      platform::resource_dir(), [](const std::filesystem::path& item) { return platform::reveal_item(item); }));
}

}  // namespace lomarin
