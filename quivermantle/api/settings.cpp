/*
 * Turns a setting's text into a checked value and reads a setting from the environment. Each
 * parser gives none for text it rejects. The environment name comes from the About's name, with a
 * key filled in where it holds the key placeholder.
 */
#include "quivermantle/api/settings.hpp"

#include <cmath>
#include <cstdint>

#include "platform/base/text.hpp"
#include "platform/env/env.hpp"

namespace qm::settings {

namespace {

constexpr std::string_view kKeyPlace = "<KEY>";

std::optional<double> finite_number(std::string_view text) {
  auto number = text::decimal_number(text);
  // Values that parse but are not finite are refused too, so callers never get an infinity or NaN.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::string> filled_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<double> non_negative_number(std::string_view text) {
  auto number = finite_number(text);
  // Zero is kept here, unlike positive_number.
  return number && *number >= 0 ? number : std::nullopt;
}

std::optional<double> positive_number(std::string_view text) {
  auto number = finite_number(text);
  return number && *number > 0 ? number : std::nullopt;
}

std::optional<std::chrono::seconds> whole_seconds(std::string_view text) {
  auto seconds = text::whole_number<std::uint32_t>(text);
  if (!seconds) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

std::string member_name(const About& about, std::string_view key) {
  std::string name(about.name);
  const auto place = name.find(kKeyPlace);
  // Without the placeholder the name is used as it stands, and the key is ignored.
  if (place == std::string::npos) return name;
  std::string spelled;
  // Dots become underscores and only ASCII lower-case letters are raised, so key "net.retry2" is
  // spelled "NET_RETRY2".
  for (char c : key) spelled.push_back(c == '.' ? '_' : c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  // Only the first placeholder is replaced.
  return name.replace(place, kKeyPlace.size(), spelled);
}

std::optional<std::string> set_text(const About& about, std::string_view key) {
  return env::get(member_name(about, key));
}

}  // namespace qm::settings
