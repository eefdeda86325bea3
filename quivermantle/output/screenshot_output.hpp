#pragma once

// Screenshot result files: output/screenshots/<slug><label part>_<local stamp>.<jpeg|webp|png>.

#include <optional>
#include <string>
#include <string_view>

#include "quivermantle/api/error.hpp"

namespace qm::output {

// "jpeg" for exactly "image/jpeg", "webp" for exactly "image/webp", else "png".
std::string_view screenshot_extension(std::string_view content_type);

api::ApiResult<std::string> save_screenshot(std::string_view source, std::string_view bytes,
                                            std::string_view content_type, const std::optional<std::string>& label);

}  // namespace qm::output
