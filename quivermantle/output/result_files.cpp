/*
 * Creates the output folders and writes uniquely numbered result files in them, and decodes base64
 * screenshots. ensure_output_folder makes output/<kind>. numbered_file_name builds each candidate
 * name from a prefix, a stamp tail, a number and an extension. write_numbered_file and
 * write_result hand that name builder to the file system layer. save_output writes raw bytes or
 * pretty JSON with a UTC stamp. save_snapshot_files decodes an image, then places it and its HTML
 * under one shared number.
 */
#include "quivermantle/output/result_files.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/base/time_text.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/json/utf8.hpp"
#include "quivermantle/output/file_names.hpp"

namespace qm::output {

namespace stdfs = std::filesystem;

// create_directories also succeeds when the folder is already there; on failure the error is the
// error code's message text.
Expected<stdfs::path, std::string> ensure_output_folder(std::string_view kind) {
  stdfs::path folder = stdfs::path(kOutputRoot) / stdfs::path(kind);
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  if (ec) return unexpected(ec.message());
  return folder;
}

// The native path bytes are turned into valid UTF-8 text, so any path can be reported as a string.
std::string path_text(const stdfs::path& path) { return json::to_valid_utf8(path.native()); }

// For example, a tail of "_T", n 3 and extension "json" give the suffix "_T_3.json", while n 1
// gives "_T.json". The suffix is passed whole to fit_file_name along with the prefix.
std::string numbered_file_name(std::string_view prefix, std::string_view tail, unsigned n, std::string_view extension) {
  std::string suffix(tail);
  if (n > 1) suffix += fmt::format("_{}", n);
  suffix += fmt::format(".{}", extension);
  return fit_file_name(prefix, suffix);
}

// fs::write_new_file is given a name for each number n that it tries.
Expected<stdfs::path, std::string> write_numbered_file(const stdfs::path& folder, std::string_view prefix,
                                                       std::string_view tail, std::string_view extension,
                                                       std::string_view bytes) {
  return fs::write_new_file(
      folder, [&](unsigned n) { return numbered_file_name(prefix, tail, n, extension); }, bytes);
}

namespace {

Expected<std::string, std::string> write_result(const stdfs::path& folder, std::string_view url, std::string_view bytes,
                                                std::string_view extension, const std::optional<std::string>& label) {
  // Result files use a UTC stamp, while the PDF names use local time.
  auto path =
      write_numbered_file(folder, file_stem_from_url(url, label),
                          fmt::format("_{}", time_text::file_time_stamp(time_text::Clock::Utc)), extension, bytes);
  if (!path) return unexpected(fmt::format("Failed to write file: {}", path.error()));
  return path_text(*path);
}

}  // namespace

Expected<std::string, std::string> save_output(std::string_view kind, std::string_view url, std::string_view contents,
                                               std::string_view extension, const std::optional<std::string>& label) {
  auto folder = ensure_output_folder(kind);
  if (!folder) return unexpected(fmt::format("Failed to create output directory: {}", folder.error()));
  return write_result(*folder, url, contents, extension, label);
}

// The value is always written pretty-printed with the "json" extension. A serializer exception
// becomes the error text instead of escaping.
Expected<std::string, std::string> save_output(std::string_view kind, std::string_view url, const json::Value& value,
                                               const std::optional<std::string>& label) {
  auto folder = ensure_output_folder(kind);
  if (!folder) return unexpected(fmt::format("Failed to create output directory: {}", folder.error()));
  std::string text;
  try {
    text = json::dump(value, json::Style::Pretty);
  } catch (const std::exception& error) {
    return unexpected(fmt::format("JSON serialize error: {}", error.what()));
  }
  return write_result(*folder, url, text, "json", label);
}

namespace {

// Only the standard alphabet is accepted: '-' and '_' are rejected as invalid symbols.
bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Why strict decoding refused `text`.
std::string base64_refusal(std::string_view text) {
  // The data part ends at the first '='. The checks run in order: a bad symbol, a non-'=' after
  // padding, the length, the padding count, and finally the last data symbol. For example, "QUJ"
  // has 3 data symbols, needs 1 '=' and has none, so it gives "Invalid padding"; "Q" gives
  // "Invalid length".
  std::size_t data_end = text.find('=');
  if (data_end == std::string_view::npos) data_end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=' && !is_base64_symbol(text[i])) {
      return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(text[i])),
                         i);
    }
    if (i > data_end && text[i] != '=') return "Invalid padding";
  }
  if (data_end % 4 == 1) return "Invalid length";
  std::size_t padding = text.size() - data_end;
  // The count of '=' must bring the text to a multiple of 4: 2 data symbols need 2, 3 need 1, and
  // 0 need none.
  std::size_t needed = (4 - data_end % 4) % 4;
  if (padding != needed) return "Invalid padding";
  // Text that passes every check above, such as "QR==", can only have been refused for unused bits
  // left set in its last data symbol.
  return fmt::format("Invalid last symbol {}, offset {}.",
                     static_cast<unsigned>(static_cast<unsigned char>(text[data_end - 1])), data_end - 1);
}

}  // namespace

Expected<std::string, std::string> decode_base64_strict(std::string_view text) {
  // libsodium must be initialised before use; repeated calls are allowed.
  if (sodium_init() < 0) return unexpected(std::string("Base64 decoder could not start"));
  // Every 4 symbols decode to at most 3 bytes, so this size always has room. For example, 8
  // symbols get 9 bytes of room for at most 6 decoded bytes.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  int status = sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                                 nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  // A decoder that stops before the end of the text also counts as a refusal, so trailing
  // characters are never ignored.
  if (status != 0 || end != text.data() + text.size()) return unexpected(base64_refusal(text));
  bytes.resize(length);
  return bytes;
}

Expected<SnapshotPaths, std::string> save_snapshot_files(std::string_view url, std::string_view screenshot,
                                                         std::string_view html, const std::optional<std::string>& label,
                                                         const std::optional<std::string>& image_type) {
  auto folder = ensure_output_folder("snapshots");
  if (!folder) return unexpected(fmt::format("Failed to create output directory: {}", folder.error()));
  std::string stem = file_stem_from_url(url, label);
  std::string stamp = time_text::file_time_stamp(time_text::Clock::Utc);

  std::size_t comma = screenshot.find(',');
  // A data URL keeps only the text after its first comma, so "data:image/png;base64,AAAA" decodes
  // "AAAA". Text without a comma is decoded whole.
  std::string_view encoded = comma == std::string_view::npos ? screenshot : screenshot.substr(comma + 1);
  auto image = decode_base64_strict(encoded);
  if (!image) return unexpected(fmt::format("Base64 decode error: {}", image.error()));
  // The type read from the bytes wins. The named type is used only when the bytes give none, and
  // "png" is used when neither does.
  std::optional<std::string_view> format = image_format_of_bytes(*image);
  if (!format && image_type) format = image_format_named(*image_type);
  const std::string_view image_extension = format.value_or("png");

  // The pair takes the first number whose two names are both free; the image is placed first, so another
  // save of the same name moves on to the next number.
  const std::string tail = fmt::format("_{}", stamp);
  auto name = [&](unsigned n, std::string_view extension) {
    // One stem cut for both names, so the image and its HTML keep the same base.
    std::string base = numbered_file_name(stem, tail, n, "html");
    // Removing "html" keeps the trailing '.', so for example "stem_T_2.html" becomes "stem_T_2."
    // and then "stem_T_2.jpg".
    base.resize(base.size() - std::string_view("html").size());
    return base + std::string(extension);
  };
  // The image is written once, and the same staged copy is then tried at each number.
  auto staged = fs::StagedFile::write(*folder / name(1, image_extension), *image);
  if (!staged) return unexpected(fmt::format("Failed to write screenshot: {}", staged.error()));
  stdfs::path image_path;
  stdfs::path html_path;
  constexpr unsigned kMostNames = 10000;
  for (unsigned n = 1; image_path.empty(); ++n) {
    if (n > kMostNames) return unexpected(fmt::format("Failed to write screenshot: {}", fs::error_text(EEXIST)));
    html_path = *folder / name(n, "html");
    std::error_code ec;
    // Any existing entry at the HTML name, including a dangling link, skips this number.
    if (stdfs::symlink_status(html_path, ec).type() != stdfs::file_type::not_found) continue;
    auto placed = staged->place_new(*folder / name(n, image_extension));
    if (!placed) return unexpected(fmt::format("Failed to write screenshot: {}", placed.error()));
    // A false result means the image name was taken, so the loop moves on to the next number.
    if (*placed) image_path = *folder / name(n, image_extension);
  }
  auto html_file = fs::StagedFile::write(html_path, html);
  if (!html_file) return unexpected(fmt::format("Failed to write HTML: {}", html_file.error()));
  auto placed = html_file->place_new(html_path);
  if (!placed) return unexpected(fmt::format("Failed to write HTML: {}", placed.error()));
  // The HTML name was free when the number was chosen. If it is taken by now, the save fails with
  // EEXIST.
  if (!*placed) return unexpected(fmt::format("Failed to write HTML: {}", fs::error_text(EEXIST)));
  return SnapshotPaths{path_text(image_path), path_text(html_path)};
}

}  // namespace qm::output
