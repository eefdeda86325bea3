#pragma once

// The layout of a JSON text changed without reading its values: the compact text of a pretty one, and the
// pretty text of one in the writer's compact form, as dump() would write either.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::json {

// Appends `text` (a JSON text) without the white space outside its strings: its compact form, which is
// dump()'s compact text where `text` is dump()'s pretty text of a value.
void append_compact(std::string& out, std::string_view text);

// Appends the pretty text of `compact`, a value in dump()'s compact form standing `level` levels deep in a
// pretty document: dump_nested(value, level).
void append_pretty(std::string& out, std::string_view compact, std::size_t level);

}  // namespace qm::json
