#pragma once

// The snapshot kind: the page's image and HTML from one request, saved side by side in output/snapshots/;
// the image's path is the one logged and reported.

#include <string>
#include <string_view>
#include <utility>

#include "src/commands/page_kinds.hpp"

namespace qm::app::pages {

struct SnapshotKind : Requested<SnapshotKind>, OutputLogged<SnapshotKind> {
  static constexpr Commands commands{"take_snapshot", "batch_snapshots", "list_snapshot_history"};
  static constexpr std::string_view event = "snapshot-complete";
  using Input = records::SnapshotInput;
  using Payload = records::SnapshotPayload;
  using Data = records::SnapshotResultData;
  static constexpr auto endpoint = api::kSnapshotEndpoint;
  static constexpr auto build_payload = records::build_snapshot_payload;
  static constexpr auto history_log = kSnapshotLog;
  static Expected<Data, std::string> data(records::SnapshotResult result) {
    if (!result.result) return unexpected(std::string("Snapshot returned no data"));
    return std::move(*result.result);
  }
  static SaveResult save(std::string_view page_url, const Data& data, const Label& label) {
    auto paths = save_snapshot_files(page_url, data.screenshot, data.content, label);
    if (!paths) return unexpected(std::move(paths).error());
    return std::move(paths->image);
  }
};

}  // namespace qm::app::pages
