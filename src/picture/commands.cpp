#include "picture/commands.hpp"

#include "picture/analyze.hpp"
#include "picture/export.hpp"

namespace lomarin::picture {

Reply post_analyze(CommandCall& call, PictureJobs& jobs) {
  auto path = call.text("path");
  if (!path) return Reply::text(path.error());
  auto result = jobs.run<Result<AnalysisResult>>([p = std::move(*path)] { return analyze_picture(p); });
  if (!result) return Reply::error(AppError::make(codes::kInternal));
  if (!*result) return Reply::error(result->error());
  return Reply::success(analysis_result_to_json(result->value()));
}

Reply post_export(CommandCall& call, PictureJobs& jobs) {
  auto source = call.text("source");
  if (!source) return Reply::text(source.error());
  auto destination = call.text("destination");
  if (!destination) return Reply::text(destination.error());
  auto list = call.required("redactions");
  if (!list) return Reply::text(list.error());
  auto redactions = read_redactions(**list);
  if (!redactions) return Reply::text(call.arg_error("redactions", redactions.error()));

  auto result = jobs.run<Result<void>>(
      [s = std::move(*source), d = std::move(*destination), r = std::move(*redactions)] {
        return export_picture(s, d, r);
      });
  if (!result) return Reply::error(AppError::make(codes::kInternal));
  if (!*result) return Reply::error(result->error());
  return Reply::success(nullptr);
}

}  // namespace lomarin::picture
