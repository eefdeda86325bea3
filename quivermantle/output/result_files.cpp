#include "quivermantle/output/result_files.hpp"

#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/json/utf8.hpp"
#include "quivermantle/output/file_names.hpp"

namespace qm {

namespace stdfs = std::filesystem;

Expected<stdfs::path, std::string> ensure_output_folder(std::string_view kind) {
  stdfs::path folder = stdfs::path(kOutputRoot) / stdfs::path(kind);
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  if (ec) return unexpected(ec.message());
  return folder;
}

std::string path_text(const stdfs::path& path) { return json::to_valid_utf8(path.native()); }

namespace {

Expected<std::string, std::string> write_result(const stdfs::path& folder, std::string_view url, std::string_view bytes,
                                                std::string_view extension, const std::optional<std::string>& label) {
  std::string name = fit_file_name(file_stem_from_url(url, label),
                                   fmt::format("_{}.{}", file_time_stamp(Clock::Utc), extension));
  stdfs::path path = folder / name;
  if (auto written = fs::write_file_atomic(path, bytes); !written) {
    return unexpected(fmt::format("Failed to write file: {}", written.error()));
  }
  return path_text(path);
}

}  // namespace

Expected<std::string, std::string> save_output(std::string_view kind, std::string_view url, std::string_view contents,
                                               std::string_view extension, const std::optional<std::string>& label) {
  auto folder = ensure_output_folder(kind);
  if (!folder) return unexpected(fmt::format("Failed to create output directory: {}", folder.error()));
  return write_result(*folder, url, contents, extension, label);
}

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

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Why strict decoding refused `text`.
std::string base64_refusal(std::string_view text) {
  std::size_t data_end = text.find('=');
  if (data_end == std::string_view::npos) data_end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=' && !is_base64_symbol(text[i])) {
      return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(text[i])), i);
    }
    if (i > data_end && text[i] != '=') return "Invalid padding";
  }
  if (data_end % 4 == 1) return "Invalid length";
  std::size_t padding = text.size() - data_end;
  std::size_t needed = (4 - data_end % 4) % 4;
  if (padding != needed) return "Invalid padding";
  return fmt::format("Invalid last symbol {}, offset {}.",
                     static_cast<unsigned>(static_cast<unsigned char>(text[data_end - 1])), data_end - 1);
}

}  // namespace

Expected<std::string, std::string> decode_base64_strict(std::string_view text) {
  if (sodium_init() < 0) return unexpected(std::string("Base64 decoder could not start"));
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  int status = sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                                 text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  if (status != 0 || end != text.data() + text.size()) return unexpected(base64_refusal(text));
  bytes.resize(length);
  return bytes;
}

Expected<SnapshotPaths, std::string> save_snapshot_files(std::string_view url, std::string_view screenshot,
                                                         std::string_view html,
                                                         const std::optional<std::string>& label) {
  auto folder = ensure_output_folder("snapshots");
  if (!folder) return unexpected(fmt::format("Failed to create output directory: {}", folder.error()));
  std::string stem = file_stem_from_url(url, label);
  std::string stamp = file_time_stamp(Clock::Utc);

  std::size_t comma = screenshot.find(',');
  std::string_view encoded = comma == std::string_view::npos ? screenshot : screenshot.substr(comma + 1);
  auto image = decode_base64_strict(encoded);
  if (!image) return unexpected(fmt::format("Base64 decode error: {}", image.error()));

  // One stem cut for both names, so the image and its HTML keep the same base.
  std::string base = fit_file_name(stem, fmt::format("_{}.html", stamp));
  base.resize(base.size() - std::string_view(".html").size());
  stdfs::path image_path = *folder / (base + ".png");
  stdfs::path html_path = *folder / (base + ".html");
  if (auto written = fs::write_file_atomic(image_path, *image); !written) {
    return unexpected(fmt::format("Failed to write screenshot: {}", written.error()));
  }
  if (auto written = fs::write_file_atomic(html_path, html); !written) {
    return unexpected(fmt::format("Failed to write HTML: {}", written.error()));
  }
  return SnapshotPaths{path_text(image_path), path_text(html_path)};
}

}  // namespace qm
