/*
 * Resolves folders under the app data directory, creates them on demand and asks the desktop layer
 * to open them as file URIs. The three commands go through these helpers; the subdirectory command
 * first passes its argument through check_output_subdir.
 */
#include "src/commands/folders.hpp"

#include <filesystem>
#include <system_error>

#include "platform/base/text.hpp"
#include "quivermantle/output/result_files.hpp"

namespace qm::app {

namespace stdfs = std::filesystem;

std::string file_uri(const stdfs::path& absolute) {
  // Slashes are left plain so the path keeps its separators; everything else goes through
  // percent_encode.
  return "file://" + text::percent_encode(absolute.native(), {.also_plain = "/"});
}

Expected<void, std::string> check_output_subdir(std::string_view subdir) {
  static const std::string kRefused = "Invalid subdirectory: it must be a relative path inside the output folder";
  if (subdir.starts_with('/') || subdir.find('\\') != std::string_view::npos ||
      subdir.find('\0') != std::string_view::npos) {
    return unexpected(kRefused);
  }
  // The <= bound makes the last component checked too; "a/../b" has the components a, .. and b and
  // is refused, while a trailing slash only adds an empty component, which passes.
  for (std::size_t start = 0; start <= subdir.size();) {
    std::size_t end = subdir.find('/', start);
    if (end == std::string_view::npos) end = subdir.size();
    if (subdir.substr(start, end - start) == "..") return unexpected(kRefused);
    start = end + 1;
  }
  return {};
}

Expected<stdfs::path, std::string> app_folder(AppHandle& app, std::string_view relative) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return unexpected(data_dir.error());
  // lexically_normal collapses . and .. without touching the disk; a trailing slash leaves an
  // empty file name, which the next line strips.
  stdfs::path folder = (*data_dir / stdfs::path(relative)).lexically_normal();
  if (folder.filename().empty() && folder.has_parent_path()) folder = folder.parent_path();  // "dir/"
  return folder;
}

Expected<void, std::string> open_in_explorer(AppHandle& app, std::string_view relative) {
  auto folder = app_folder(app, relative);
  if (!folder) return unexpected(folder.error());
  auto failed = [&](const std::string& text) {
    return unexpected("Could not open the folder " + output::path_text(*folder) + ": " + text);
  };
  std::error_code ec;
  // The folder is created first so opening works even before anything has been written there.
  stdfs::create_directories(*folder, ec);
  if (ec) return failed(ec.message());
  auto opened = app.open_uri(file_uri(*folder));
  if (!opened) return failed(opened.error());
  return {};
}

namespace commands {

Answer open_output_directory(Call& call) { return reply_result(open_in_explorer(call.app(), "output")); }

Answer get_output_directory(Call& call) {
  auto folder = app_folder(call.app(), "output");
  if (!folder) return reply_error(folder.error());
  return reply_value(json::Value(output::path_text(*folder)));
}

Answer open_output_subdirectory(Call& call) {
  std::string subdir = call.string(keys::kSubdir);
  if (auto allowed = check_output_subdir(subdir); !allowed) return reply_error(allowed.error());
  // Only a subdirectory that passed the check is joined under output.
  return reply_result(open_in_explorer(call.app(), "output/" + subdir));
}

}  // namespace commands

}  // namespace qm::app
