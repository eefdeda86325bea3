/*
 * Saves bytes atomically as a file in an output folder, named from a slug of the source, an
 * optional slug of the label and a local time stamp. save_pdf uses the "pdfs" folder and the "pdf"
 * extension. The folder is made or checked first, and a failure there or in the write comes back
 * as an Io error.
 */
#include "quivermantle/pdf_output.hpp"

#include <fmt/format.h>

#include "platform/fs/atomic_file.hpp"
#include "quivermantle/output/file_names.hpp"
#include "quivermantle/output/result_files.hpp"

namespace qm {

std::string slug_file_name(std::string_view source, const std::optional<std::string>& label,
                           std::string_view extension) {
  // The label's slug is joined to the source's slug with "_". The time stamp and extension go to
  // fit_file_name as a separate suffix after this prefix.
  std::string prefix = slugify(source);
  if (label) prefix += "_" + slugify(*label);
  return fit_file_name(prefix, fmt::format("_{}.{}", file_time_stamp(Clock::Local), extension));
}

api::ApiResult<std::string> save_slug_named_file(std::string_view folder, std::string_view source,
                                                 std::string_view bytes, const std::optional<std::string>& label,
                                                 std::string_view extension) {
  auto dir = ensure_output_folder(folder);
  if (!dir) return unexpected(api::ApiError::io(dir.error()));
  std::filesystem::path path = *dir / slug_file_name(source, label, extension);
  if (auto written = fs::write_file_atomic(path, bytes); !written) {
    return unexpected(api::ApiError::io(written.error()));
  }
  // The answer is the full path that was written, as text, not the bare file name.
  return path_text(path);
}

api::ApiResult<std::string> save_pdf(std::string_view source, std::string_view bytes,
                                     const std::optional<std::string>& label) {
  return save_slug_named_file("pdfs", source, bytes, label, "pdf");
}

}  // namespace qm
