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
// D-Bus); falls back to opening the containing folder. False when both fail.
// Waits for the file manager: for worker threads.
bool reveal_item(const std::filesystem::path& item);

// The same without waiting, for the UI thread: returns at once and calls `done`
// with the outcome later, from the calling thread's main context.
void reveal_item_async(const std::filesystem::path& item, std::function<void(bool)> done);

}  // namespace lomarin::platform
