#pragma once

// Building blocks of the page kind descriptors (see src/commands/page_task.hpp): the kinds that save
// through save_output and log a plain entry in output/<folder>/<folder>_log.json.

#include <string>
#include <string_view>
#include <utility>

#include "platform/json/tree.hpp"
#include "quivermantle/output/history_log.hpp"
#include "quivermantle/output/result_files.hpp"
#include "src/commands/page_task.hpp"

namespace qm::app::pages {

// An ApiResult as a result with the error's text.
template <class T>
Expected<T, std::string> with_error_text(api::ApiResult<T> result) {
  return on_success(std::move(result), [](T value) { return value; });
}

template <class Self>
struct OutputLogged {
  static void log(std::string_view page_url, const std::string& path, const auto& /*payload*/) {
    append_output_log(Self::folder, page_url, path);
  }
};

// Saves the text as output/<folder>/<stem>_<stamp>.<extension>.
template <class Self>
struct SavedAsText : OutputLogged<Self> {
  using Data = std::string;
  static SaveResult save(std::string_view page_url, const std::string& text, const Label& label) {
    return save_output(Self::folder, page_url, text, Self::extension, label);
  }
};

// Saves the value as pretty JSON in output/<folder>/<stem>_<stamp>.json.
template <class Self>
struct SavedAsJson : OutputLogged<Self> {
  using Data = json::Value;
  static SaveResult save(std::string_view page_url, const json::Value& value, const Label& label) {
    return save_output(Self::folder, page_url, value, label);
  }
};

}  // namespace qm::app::pages
