// The one validation error of the picture check: VALIDATION_FAILED with a single
// issue on "image" naming the reason.
#pragma once

#include <string>

#include "core/app_error.hpp"

namespace lomarin::picture {

namespace reasons {
inline constexpr const char* kUnreadable = "unreadable";
inline constexpr const char* kTooLarge = "too_large";
inline constexpr const char* kUnsupportedFormat = "unsupported_format";
inline constexpr const char* kWouldOverwriteOriginal = "would_overwrite_original";
inline constexpr const char* kUnsupportedDestination = "unsupported_destination";
inline constexpr const char* kUnwritable = "unwritable";
// The source is not the file that was analysed: its size, time or dimensions changed.
inline constexpr const char* kSourceChanged = "source_changed";
}  // namespace reasons

inline AppError picture_validation_error(std::string reason) {
  return AppError::validation("image", std::move(reason));
}

}  // namespace lomarin::picture
