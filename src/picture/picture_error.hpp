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
// The export's areas may not fit the source: its size, time or dimensions changed
// since it was analysed, or there is no record of its analysis in this run.
inline constexpr const char* kSourceChanged = "source_changed";
// Every reason, in the order the page's contract lists them.
inline constexpr const char* kAll[] = {kUnreadable,          kTooLarge,   kUnsupportedFormat, kWouldOverwriteOriginal,
                                       kUnsupportedDestination, kUnwritable, kSourceChanged};
}  // namespace reasons

inline AppError picture_validation_error(std::string reason) {
  return AppError::validation("image", std::move(reason));
}

}  // namespace lomarin::picture
