#pragma once

// Screenshot result files: output/screenshots/<slug><label part>_<local stamp>.<jpeg|webp|png>.

#include <optional>
#include <string>
#include <string_view>

#include "quivermantle/api/error.hpp"

namespace qm::output {

// The format the Content-Type's media type names (image/jpeg, image/webp, image/png, parameters and letter
// case ignored), else "png".
std::string_view screenshot_extension(std::string_view content_type);

api::ApiResult<std::string> save_screenshot(std::string_view source, std::string_view bytes,
                                            std::string_view content_type, const std::optional<std::string>& label);

}  // namespace qm::output
