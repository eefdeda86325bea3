#include "quivermantle/output/screenshot_output.hpp"

#include "quivermantle/output/pdf_output.hpp"

namespace qm::output {

std::string_view screenshot_extension(std::string_view content_type) {
  if (content_type == "image/jpeg") return "jpeg";
  if (content_type == "image/webp") return "webp";
  return "png";
}

api::ApiResult<std::string> save_screenshot(std::string_view source, std::string_view bytes,
                                            std::string_view content_type, const std::optional<std::string>& label) {
  return save_slug_named_file("screenshots", source, bytes, label, screenshot_extension(content_type));
}

}  // namespace qm::output
