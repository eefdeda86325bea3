#pragma once

// PDF result files: output/pdfs/<slug><label part>_<local stamp>.pdf.

#include <optional>
#include <string>
#include <string_view>

#include "quivermantle/api/error.hpp"

namespace qm::output {

// `source` is the page's address, or "html-input" for a PDF made from given HTML. Gives the relative path.
api::ApiResult<std::string> save_pdf(std::string_view source, std::string_view bytes,
                                     const std::optional<std::string>& label);

// The name of a PDF or screenshot file: slug of the source, "_" and the label's slug when a label is given,
// "_", the local stamp, "." and the extension; cut to one name component.
std::string slug_file_name(std::string_view source, const std::optional<std::string>& label,
                           std::string_view extension);

// Writes `bytes` as output/<folder>/<slug_file_name>, numbered "_2", "_3", ... before the extension when
// the name is taken; file errors as ApiError::Io.
api::ApiResult<std::string> save_slug_named_file(std::string_view folder, std::string_view source,
                                                 std::string_view bytes, const std::optional<std::string>& label,
                                                 std::string_view extension);

}  // namespace qm::output
