// The body of post_analyze: load the picture, collect its findings in a fixed
// order, add the preview.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "picture/engines.hpp"
#include "picture/records.hpp"

namespace lomarin::picture {

// A picture validation error from loading, or INTERNAL when the preview cannot be
// made (the findings are then dropped).
Result<AnalysisResult> analyze_picture(std::string_view path);
// The same with the recognisers given (null: their program could not be found)
// and each pixel step's time.
Result<AnalysisResult> analyze_picture(std::string_view path, const PictureEngines* engines,
                                       const StepTimes& times = {});

}  // namespace lomarin::picture
