/*
 * Names and writes slug-named result files such as PDFs under the output root. slug_prefix joins
 * the source's slug with the label's slug. slug_file_name and save_slug_named_file then add "_"
 * and a local-time stamp and pass the result to result_files' numbered_file_name or
 * write_numbered_file, which add the "_N" number and the extension. save_pdf is
 * save_slug_named_file fixed to the "pdfs" folder and the "pdf" extension.
 */
#include "quivermantle/output/pdf_output.hpp"

#include <fmt/format.h>

#include "platform/base/time_text.hpp"
#include "quivermantle/output/file_names.hpp"
#include "quivermantle/output/result_files.hpp"

namespace qm::output {

namespace {

std::string slug_prefix(std::string_view source, const std::optional<std::string>& label) {
  std::string prefix = slugify(source);
  if (label) prefix += "_" + slugify(*label);
  return prefix;
}

}  // namespace

std::string slug_file_name(std::string_view source, const std::optional<std::string>& label,
                           std::string_view extension) {
  // Number 1 adds no "_N" part, so this gives the name that a first save of this source and label
  // would try.
  return numbered_file_name(slug_prefix(source, label),
                            fmt::format("_{}", time_text::file_time_stamp(time_text::Clock::Local)), 1, extension);
}

api::ApiResult<std::string> save_slug_named_file(std::string_view folder, std::string_view source,
                                                 std::string_view bytes, const std::optional<std::string>& label,
                                                 std::string_view extension) {
  auto dir = ensure_output_folder(folder);
  // The folder's error text is carried into ApiError::io unchanged.
  if (!dir) return unexpected(api::ApiError::io(dir.error()));
  auto path =
      write_numbered_file(*dir, slug_prefix(source, label),
                          fmt::format("_{}", time_text::file_time_stamp(time_text::Clock::Local)), extension, bytes);
  if (!path) return unexpected(api::ApiError::io(path.error()));
  return path_text(*path);
}

api::ApiResult<std::string> save_pdf(std::string_view source, std::string_view bytes,
                                     const std::optional<std::string>& label) {
  return save_slug_named_file("pdfs", source, bytes, label, "pdf");
}

}  // namespace qm::output
