#pragma once

// The screenshot kind: the image the service renders, saved unchanged in output/screenshots/ with the
// extension its content type names.

#include <string_view>

#include "quivermantle/screenshot_output.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app::pages {

struct ScreenshotKind : Requested<ScreenshotKind>, SavedAsFile<ScreenshotKind> {
  static constexpr Commands commands{"take_screenshot", "batch_screenshots", "list_screenshot_history"};
  static constexpr std::string_view event = "screenshot-complete";
  using Input = records::ScreenshotInput;
  using Payload = records::ScreenshotPayload;
  static constexpr auto endpoint = api::kScreenshotEndpoint;
  static constexpr auto build_payload = records::build_screenshot_payload;
  static constexpr auto history_log = kScreenshotLog;
  static SaveResult save(std::string_view page_url, const Data& image, const Label& label) {
    return with_error_text(save_screenshot(page_url, image.bytes, image.content_type, label));
  }
};

}  // namespace qm::app::pages
