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

namespace qm::output {

// Root of every result folder, relative to the working directory.
inline constexpr std::string_view kOutputRoot = "output";

// "output/<kind>", created with any missing parent; the error is the file system's text.
Expected<std::filesystem::path, std::string> ensure_output_folder(std::string_view kind);

// "<prefix><tail>.<extension>", or "<prefix><tail>_<n>.<extension>" from n = 2 on; the prefix is cut at a
// character boundary so that the whole fits in one name component.
std::string numbered_file_name(std::string_view prefix, std::string_view tail, unsigned n, std::string_view extension);
// Writes `bytes` as a new file of `folder` named by numbered_file_name with the first n whose name is free:
// a save never replaces another save's file. The error is the file system's text.
Expected<std::filesystem::path, std::string> write_numbered_file(const std::filesystem::path& folder,
                                                                 std::string_view prefix, std::string_view tail,
                                                                 std::string_view extension, std::string_view bytes);

// Text form: writes `contents` to output/<kind>/<stem>_<UTC stamp>.<extension> (numbered when taken).
Expected<std::string, std::string> save_output(std::string_view kind, std::string_view url, std::string_view contents,
                                               std::string_view extension, const std::optional<std::string>& label);
// JSON form: writes the value pretty-printed to output/<kind>/<stem>_<UTC stamp>.json.
Expected<std::string, std::string> save_output(std::string_view kind, std::string_view url, const json::Value& value,
                                               const std::optional<std::string>& label);

struct SnapshotPaths {
  std::string image;
  std::string html;
};
// Decodes the screenshot (strict standard Base64 after its first ",") to output/snapshots/<stem>_<stamp>.<ext>
// and writes the HTML beside it as .html. <ext> is the format the image's bytes show, else the type the
// request asked for (`image_type`), else "png". A pair of that name already there: <stem>_<stamp>_2.<ext>
// and .html, and so on, so an image and the HTML of the same name always come from one snapshot.
Expected<SnapshotPaths, std::string> save_snapshot_files(std::string_view url, std::string_view screenshot,
                                                         std::string_view html, const std::optional<std::string>& label,
                                                         const std::optional<std::string>& image_type = std::nullopt);

// Strict standard Base64 (RFC 4648 alphabet, canonical padding, zero trailing bits, nothing else).
Expected<std::string, std::string> decode_base64_strict(std::string_view text);

// A path as text, with whatever is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace qm::output
