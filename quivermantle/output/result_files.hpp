#pragma once

// Writers of the page tasks' result files under the output folder: content, markdown, json, links and
// scrape results (`save_output`) and snapshots (`save_snapshot_files`). Paths are relative to the working
// directory, e.g. "output/content/example.com_20250101_120000.html".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/expected.hpp"
#include "platform/json/tree.hpp"

namespace qm {

// Root of every result folder, relative to the working directory.
inline constexpr std::string_view kOutputRoot = "output";

// "output/<kind>", created with any missing parent; the error is the file system's text.
Expected<std::filesystem::path, std::string> ensure_output_folder(std::string_view kind);

// Text form: writes `contents` to output/<kind>/<stem>_<UTC stamp>.<extension>.
Expected<std::string, std::string> save_output(std::string_view kind, std::string_view url, std::string_view contents,
                                               std::string_view extension, const std::optional<std::string>& label);
// JSON form: writes the value pretty-printed to output/<kind>/<stem>_<UTC stamp>.json.
Expected<std::string, std::string> save_output(std::string_view kind, std::string_view url, const json::Value& value,
                                               const std::optional<std::string>& label);

struct SnapshotPaths {
  std::string image;
  std::string html;
};
// Decodes the screenshot (strict standard Base64 after its first ",") to output/snapshots/<stem>_<stamp>.png
// and writes the HTML beside it as .html.
Expected<SnapshotPaths, std::string> save_snapshot_files(std::string_view url, std::string_view screenshot,
                                                         std::string_view html,
                                                         const std::optional<std::string>& label);

// Strict standard Base64 (RFC 4648 alphabet, canonical padding, zero trailing bits, nothing else).
Expected<std::string, std::string> decode_base64_strict(std::string_view text);

// A path as text, with whatever is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace qm
