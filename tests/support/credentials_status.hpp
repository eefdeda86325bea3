#pragma once

// The text of get_credentials' answer, as tests expect it.

#include <optional>
#include <string>

#include "platform/json/tree.hpp"

namespace qm::test {

// Both values (or none) from one source ("saved", "environment", "dotenv"; nullptr: none), nothing passed
// over, no token in clear text.
inline std::string credentials_status(const std::string& account, const std::string& masked, const char* source,
                                      const std::optional<std::string>& dotenv_file = std::nullopt) {
  const auto text_or_null = [](const char* value) { return value ? json::OrderedValue(value) : json::OrderedValue(); };
  json::OrderedValue status = json::OrderedValue::object();
  status["configured"] = !account.empty() && !masked.empty();
  status["account_id"] = account;
  status["masked_token"] = masked;
  status["account_id_source"] = text_or_null(source);
  status["token_source"] = text_or_null(source);
  status["dotenv_file"] = dotenv_file ? json::OrderedValue(*dotenv_file) : json::OrderedValue();
  status["refused_dotenv_files"] = json::OrderedValue::array();
  status["saved_token_in_clear"] = nullptr;
  return json::dump(status);
}

}  // namespace qm::test
