#pragma once

// Showing the output folders in the system's file manager: the folder commands and their rows of the
// command table.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/expected.hpp"
#include "src/dispatch/app_state.hpp"
#include "src/dispatch/argument_keys.hpp"
#include "src/dispatch/dispatch.hpp"

namespace qm::app {

// <app data>/<relative> as an absolute path; the error is the resolver's text.
Expected<std::filesystem::path, std::string> app_folder(AppHandle& app, std::string_view relative);

// Creates <app data>/<relative> with any missing parent and opens it with the system's file manager
// (through the desktop layer, never a shell). Errors: the resolver's text, or "Could not open the folder
// {path}: " and the file system's or the opener's own text.
Expected<void, std::string> open_in_explorer(AppHandle& app, std::string_view relative);

// A "subdir" must name a folder inside the output folder: no absolute path, no ".." component, no
// backslash and no NUL.
Expected<void, std::string> check_output_subdir(std::string_view subdir);

// "file://" and the absolute path, percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

namespace commands {
Answer open_output_directory(Call& call);
// The output folder's absolute path as text; the folder is not created.
Answer get_output_directory(Call& call);
Answer open_output_subdirectory(Call& call);

inline constexpr std::array kOutputFolderCommands{
    immediate("open_output_directory", open_output_directory),
    immediate("get_output_directory", get_output_directory),
    immediate("open_output_subdirectory", open_output_subdirectory, {keys::kSubdir}),
};
}  // namespace commands

}  // namespace qm::app
