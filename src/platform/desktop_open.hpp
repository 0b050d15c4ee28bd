// Handing things to the desktop: open an address with its default handler, show a
// folder in the file manager, reveal one file in its folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace lomarin::platform {

// Opens `uri` with the desktop's default handler for its scheme. False on failure.
bool open_uri(std::string_view uri);

// Opens `folder` in the file manager. False on failure.
bool open_folder(const std::filesystem::path& folder);

// Shows `item` selected in its folder (the file manager's ShowItems call over
// D-Bus); falls back to opening the containing folder. False when both fail.
bool reveal_item(const std::filesystem::path& item);

}  // namespace lomarin::platform
