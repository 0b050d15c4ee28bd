// The name a save dialog answers with: when the typed name has no extension, the
// chosen file type's first extension is added.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lomarin::platform {

// `path` unchanged when its file name already has an extension or no usable
// extension is given ("*" and empty ones are not); otherwise path + "." + ext.
std::filesystem::path with_default_extension(const std::filesystem::path& path,
                                             const std::vector<std::string>& extensions);

}  // namespace lomarin::platform
