#pragma once

// The ".env" file format: KEY=VALUE lines, an optional "export " in front, "#" comments, values bare,
// in single quotes (taken literally) or in double quotes (with \n, \r, \t, \", \\ and \$ escapes); quoted
// values may span lines.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::env {

struct DotenvParse {
  std::vector<std::pair<std::string, std::string>> variables;  // in file order, up to the first bad line
  bool complete = true;                                        // false when a malformed line stopped it
};

DotenvParse parse_dotenv(std::string_view text);

}  // namespace qm::env
