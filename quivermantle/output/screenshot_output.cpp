/*
 * Saves screenshot bytes under the "screenshots" kind through save_slug_named_file, with the
 * file's extension chosen from the response's Content-Type.
 */
#include "quivermantle/output/screenshot_output.hpp"

#include "quivermantle/output/file_names.hpp"
#include "quivermantle/output/pdf_output.hpp"

namespace qm::output {

std::string_view screenshot_extension(std::string_view content_type) {
  // When the media type names no image format, "png" is used.
  return image_format_of_media_type(content_type).value_or("png");
}

api::ApiResult<std::string> save_screenshot(std::string_view source, std::string_view bytes,
                                            std::string_view content_type, const std::optional<std::string>& label) {
  return save_slug_named_file("screenshots", source, bytes, label, screenshot_extension(content_type));
}

}  // namespace qm::output
