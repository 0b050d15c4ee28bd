// The bodies of the two picture commands. They take the decoded call and the
// picture job queue, nothing of the application state.
#pragma once

#include "core/command.hpp"
#include "picture/jobs.hpp"

namespace lomarin::picture {

// post_analyze {path}: the AnalysisResult, or the analysis' AppError.
Reply post_analyze(CommandCall& call, PictureJobs& jobs);

// post_export {source, destination, redactions}: null, or the export's AppError.
Reply post_export(CommandCall& call, PictureJobs& jobs);

}  // namespace lomarin::picture
