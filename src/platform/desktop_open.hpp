// Handing things to the desktop: open an address with its default handler, show a
// folder in the file manager, reveal one file in its folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace lomarin::platform {

// Opens `uri` with the desktop's default handler for its scheme. False on failure.
bool open_uri(std::string_view uri);

// Opens `folder` in the file manager. False on failure.
bool open_folder(const std::filesystem::path& folder);

// Shows `item` selected in its folder (the file manager's ShowItems call over
// D-Bus), falling back to opening the containing folder. Returns at once and
// calls `done` later, from the calling thread's main context (the UI thread),
// with false when both failed.
void reveal_item_async(const std::filesystem::path& item, std::function<void(bool)> done);

}  // namespace lomarin::platform
