/*
 * Validates and repairs UTF-8 by the Unicode rules for well-formed sequences, and encodes code
 * points. valid_prefix measures how far the bytes at a position follow the pattern their lead byte
 * calls for. utf8_sequence_length accepts only a complete match, and utf8_invalid_length turns a
 * partial one into the span that one U+FFFD replaces. is_valid_utf8 and to_valid_utf8 walk a text
 * with these two, taking ASCII bytes directly.
 */
#include "platform/json/utf8.hpp"

namespace qm::json {
namespace {

unsigned char byte_at(std::string_view text, std::size_t pos) { return static_cast<unsigned char>(text[pos]); }

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Allowed range of the second byte for a lead byte (Unicode table 3-7); the lead itself must be C2..F4.
bool second_byte_ok(unsigned char lead, unsigned char b) {
  // These four leads narrow the second byte: E0 excludes overlong three-byte forms, ED excludes
  // surrogates, F0 excludes overlong four-byte forms, and F4 excludes code points above U+10FFFF.
  if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
  if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
  if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  return is_continuation(b);
}

std::size_t expected_length(unsigned char lead) {
  // Returns 0 for a byte that cannot start a sequence: a continuation byte 80..BF, C0, C1, or
  // F5..FF.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Number of bytes at pos that begin a well-formed sequence, and the length that sequence would need.
std::size_t valid_prefix(std::string_view text, std::size_t pos, std::size_t& need) {
  unsigned char lead = byte_at(text, pos);
  need = expected_length(lead);
  if (need <= 1) return need;
  std::size_t got = 1;
  // A second byte outside its range ends the prefix at the lead alone. Example: ED A0 gives got 1,
  // so ED becomes one U+FFFD and A0, a lone continuation byte, becomes another.
  if (pos + 1 >= text.size() || !second_byte_ok(lead, byte_at(text, pos + 1))) return got;
  ++got;
  while (got < need && pos + got < text.size() && is_continuation(byte_at(text, pos + got))) ++got;
  return got;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  std::size_t need = 0;
  std::size_t got = valid_prefix(text, pos, need);
  return got == need ? need : 0;
}

std::size_t utf8_invalid_length(std::string_view text, std::size_t pos) {
  std::size_t need = 0;
  std::size_t got = valid_prefix(text, pos, need);
  // got 0 comes from a byte that cannot lead, and it still takes one U+FFFD. Example: E2 82 41
  // gives need 3 and got 2, so the first two bytes share one U+FFFD and 41 is kept.
  return got == 0 ? 1 : got;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (byte_at(text, pos) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t n = utf8_sequence_length(text, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (byte_at(text, pos) < 0x80) {
      out.push_back(text[pos++]);
      continue;
    }
    std::size_t n = utf8_sequence_length(text, pos);
    if (n != 0) {
      out.append(text.substr(pos, n));
      pos += n;
    } else {
      out.append("\xEF\xBF\xBD");
      pos += utf8_invalid_length(text, pos);
    }
  }
  return out;
}

// Example: U+00E9 takes the two-byte branch, giving 0xC0|3 = C3 and then 0x80|0x29 = A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace qm::json
