#pragma once
// Hex digits, percent coding and numbers in text: the one place the program turns bytes into hex text and
// back, and reads a number from text.
#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::text {

// 0..15 for a hex digit of either case, -1 for anything else.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class HexCase { lower, upper };

// Appends the byte as two hex digits.
inline void append_hex(std::string& out, unsigned char byte, HexCase letters = HexCase::lower) {
  const char* digits = letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0F]);
}

// Every byte as two hex digits.
inline std::string hex_encode(std::string_view bytes, HexCase letters = HexCase::lower) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) append_hex(out, static_cast<unsigned char>(c), letters);
  return out;
}

// Whether `text` begins with `prefix`, ASCII letters compared without case.
constexpr bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != lower(prefix[i])) return false;
  return true;
}

// RFC 3986's unreserved characters: letters, digits, "-", ".", "_" and "~".
constexpr bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

struct PercentEncoding {
  // Further characters written as they are (for example "/" in a path).
  std::string_view also_plain;
  // A blank as "+", the form encoding of query values.
  bool space_as_plus = false;
};

// Every byte but the unreserved ones (and `also_plain`) as "%XX" with upper-case digits.
inline std::string percent_encode(std::string_view text, PercentEncoding how = {}) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_unreserved(c) || how.also_plain.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else if (c == ' ' && how.space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      append_hex(out, static_cast<unsigned char>(c), HexCase::upper);
    }
  }
  return out;
}

// "%xx" becomes its byte; a "%" not followed by two hex digits stays as it is. With `plus_is_space`, "+" is
// a blank (form-encoded query values).
inline std::string percent_decode(std::string_view text, bool plus_is_space = false) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(c == '+' && plus_is_space ? ' ' : c);
  }
  return out;
}

namespace detail {

template <class T>
std::optional<T> spelled_whole(std::string_view text) {
  T value{};
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace detail

// The number the whole text spells in decimal digits: no sign, no blank, nothing after it; none when it is
// empty, holds anything else or is too large for T.
template <std::unsigned_integral T>
std::optional<T> whole_number(std::string_view text) {
  return detail::spelled_whole<T>(text);
}

// The number the whole text spells as a decimal ("-1.5", "2e3", "inf"); none when anything else is in it.
inline std::optional<double> decimal_number(std::string_view text) { return detail::spelled_whole<double>(text); }

}  // namespace qm::text
