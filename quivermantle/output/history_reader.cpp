#include "quivermantle/output/history_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/base/kept_buffers.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/pretty_scan.hpp"

namespace qm::output {

namespace stdfs = std::filesystem;

const json::Record<HistoryEntry>& describe(json::Tag<HistoryEntry>) {
  static const json::Record<HistoryEntry> r = json::Record<HistoryEntry>("HistoryEntry")
                                                  .required("entry_type", &HistoryEntry::entry_type)
                                                  .required("url", &HistoryEntry::url)
                                                  .nullable("filepath", &HistoryEntry::filepath)
                                                  .required("timestamp", &HistoryEntry::timestamp);
  return r;
}

namespace {

// The keys of a history entry in its record's order. Those that a log's entries declare too hold texts
// taken from each log element; the one other is the entry's kind, which is the log's.
struct EntryKeys {
  std::vector<json::DeclaredKey> keys;
  std::vector<std::string> names;     // each key as a text, for the JSON reader's look-up
  std::vector<std::string> openings;  // each key written after the entry's preceding key: ,"key":
  std::size_t kind = 0;               // the kind's key

  // The key of a text named `name` (not the kind's); none for any other name.
  std::optional<std::size_t> text_key(std::string_view name) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i != kind && keys[i].key == name) return i;
    }
    return std::nullopt;
  }
};

const EntryKeys& entry_keys() {
  static const EntryKeys shape = [] {
    EntryKeys s;
    s.keys = describe(json::Tag<HistoryEntry>{}).declaration();
    const auto log_keys = describe(json::Tag<LogEntry>{}).declaration();
    std::vector<std::size_t> own;
    for (std::size_t i = 0; i < s.keys.size(); ++i) {
      s.names.emplace_back(s.keys[i].key);
      s.openings.push_back("," + json::dump(json::Value(std::string(s.keys[i].written))) + ":");
      const std::string_view key = s.keys[i].key;
      if (std::ranges::none_of(log_keys, [key](const json::DeclaredKey& k) { return k.key == key; })) own.push_back(i);
    }
    if (own.size() != 1) throw std::logic_error("HistoryEntry: one key, the kind, is not a log entry's");
    s.kind = own.front();
    return s;
  }();
  return shape;
}

// What a history entry shows of one log element: for each key of the entry but its kind, the element's
// string of that key as JSON writes it between its quotes; none where the element has no such string.
using EntryTexts = std::vector<std::optional<std::string_view>>;
using EachEntry = std::function<void(const EntryTexts&)>;

// The texts of an element read by the JSON reader; `quoted` holds them as written again.
void value_texts(const json::Value& element, std::vector<std::string>& quoted, EntryTexts& texts) {
  const EntryKeys& shape = entry_keys();
  quoted.resize(shape.keys.size());
  texts.assign(shape.keys.size(), std::nullopt);
  if (!element.is_object()) return;
  for (std::size_t i = 0; i < shape.keys.size(); ++i) {
    if (i == shape.kind) continue;
    auto it = element.find(shape.names[i]);
    if (it == element.end() || !it->is_string()) continue;
    quoted[i] = json::dump(*it);
    texts[i] = std::string_view(quoted[i]).substr(1, quoted[i].size() - 2);
  }
}

// Appends one entry, its keys in its record's order: each text between quotes, the kind as `kind_json`
// (a JSON string). A missing text is null where the key is nullable, left out where it is optional, and
// else the member's initial value, an empty text.
void write_entry(const EntryKeys& shape, std::string& out, const EntryTexts& texts, std::string_view kind_json) {
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < shape.keys.size(); ++i) {
    const std::string& opening = shape.openings[i];
    if (i == shape.kind) {
      out += opening;
      out += kind_json;
    } else if (texts[i]) {
      out += opening;
      out += '"';
      out += *texts[i];
      out += '"';
    } else if (shape.keys[i].presence == json::Presence::Nullable) {
      out += opening;
      out += "null";
    } else if (shape.keys[i].presence != json::Presence::Optional) {
      out += opening;
      out += R"("")";
    }
  }
  if (out.size() == start) {
    out += '{';
  } else {
    out[start] = '{';  // in place of the first key's comma
  }
  out += '}';
}

std::string kind_text(std::string_view kind) { return json::dump(json::Value(std::string(kind))); }

// A list of entries as write_entry writes them, read back as records.
std::vector<HistoryEntry> entries_of_list(std::string_view list) {
  std::vector<HistoryEntry> entries;
  auto tree = json::parse_tree(list);
  if (!tree || !json::Codec<std::vector<HistoryEntry>>::steal(*tree, entries)) return {};
  return entries;
}

// The elements of a log in the appenders' own form, walked as they stand; false (after any number of calls)
// for a text in any other form.
bool each_pretty_entry(std::string_view text, const EachEntry& each) {
  const EntryKeys& shape = entry_keys();
  EntryTexts texts(shape.keys.size());
  json::PrettyScan scan;
  scan.on_element = [&](const json::PrettyElement& element) {
    std::ranges::fill(texts, std::nullopt);
    for (const auto& member : element.members) {
      if (member.value.kind != json::PrettyValue::Kind::String) continue;
      if (auto i = shape.text_key(member.key)) texts[*i] = member.value.text;
    }
    each(texts);
    return true;
  };
  return json::scan_pretty_array(text, scan);
}

std::string unreadable_log_text(std::string_view kind, const std::string& log_path, std::string_view reason) {
  return fmt::format("Failed to read {} history at {}: {}", kind, log_path, reason);
}

// The elements of a log in any other form, read whole by the JSON reader (the warning when it is not an
// array). Gives why the log cannot be listed: its text is not UTF-8 or not a JSON array.
std::optional<std::string> each_read_entry(std::string_view text, const std::string& log_path, std::string_view kind,
                                           const EachEntry& each) {
  if (auto utf8 = fs::check_utf8(text); !utf8) return unreadable_log_text(kind, log_path, utf8.error());
  auto list = parse_log(text);
  if (!list) {
    std::string failure = fmt::format("Failed to parse {} history at {}: {}", kind, log_path, list.error());
    std::fputs(("Warning: " + failure + "\n").c_str(), stderr);
    return failure;
  }
  std::vector<std::string> quoted;
  EntryTexts texts;
  for (const auto& element : *list) {
    value_texts(element, quoted, texts);
    each(texts);
  }
  return std::nullopt;
}

// The log's bytes, none for a log that does not exist; the error for one that exists but cannot be read.
Expected<std::optional<fs::LoadedFile>, std::string> read_locked(const std::string& log_path, std::string_view kind) {
  std::lock_guard guard(history_log_lock(log_path));
  auto read = fs::LoadedFile::read(stdfs::path(log_path));
  if (read) return std::optional<fs::LoadedFile>(std::move(*read));
  std::error_code ec;
  if (stdfs::symlink_status(log_path, ec).type() == stdfs::file_type::not_found) return std::optional<fs::LoadedFile>();
  return unexpected(unreadable_log_text(kind, log_path, read.error()));
}

// The log's text (none: no entries), its elements given to `each`; `start` is called with the log's size
// before the first, and again when the walk must begin anew. Gives why the log cannot be listed.
std::optional<std::string> each_entry(const std::optional<fs::LoadedFile>& file, const std::string& log_path,
                                      std::string_view kind, const std::function<void(std::size_t)>& start,
                                      const EachEntry& each) {
  if (!file) return std::nullopt;
  const std::string_view text = file->text();
  start(text.size());
  if (each_pretty_entry(text, each)) return std::nullopt;
  if (auto whole = json::torn_pretty_array(text)) {
    const std::string mended = json::mended_pretty_array(text, *whole);
    start(mended.size());
    if (each_pretty_entry(mended, each)) return std::nullopt;
  }
  start(text.size());
  return each_read_entry(text, log_path, kind, each);
}

Expected<std::string, std::string> history_json(const std::optional<fs::LoadedFile>& file, const std::string& log_path,
                                                std::string_view kind) {
  const EntryKeys& shape = entry_keys();
  const std::string kind_json = kind_text(kind);
  std::string out = "[";
  auto failure = each_entry(
      file, log_path, kind,
      [&](std::size_t log_size) {
        // The answer is about the log's size; room that is not written costs nothing.
        const std::size_t room = 2 * log_size + 4096;
        if (out.capacity() < room) out = take_text_buffer(room);
        out.assign(1, '[');
      },
      [&](const EntryTexts& texts) {
        if (out.size() > 1) out += ',';
        write_entry(shape, out, texts, kind_json);
      });
  if (failure) return unexpected(std::move(*failure));
  out += ']';
  return out;
}

}  // namespace

std::vector<HistoryEntry> read_history(const std::string& log_path, std::string_view kind) {
  auto file = read_locked(log_path, kind);
  if (!file) return {};
  auto listed = history_json(*file, log_path, kind);
  return listed ? entries_of_list(*listed) : std::vector<HistoryEntry>{};
}

LogText read_log_text(const HistoryLog& log) {
  LogText text{std::string(log.path), std::string(log.kind), std::nullopt, {}};
  auto file = read_locked(text.path, text.kind);
  if (file) {
    text.file = std::move(*file);
  } else {
    text.failure = std::move(file).error();
  }
  return text;
}

Expected<std::string, std::string> history_json_of(const LogText& log) {
  if (!log.failure.empty()) return unexpected(log.failure);
  return history_json(log.file, log.path, log.kind);
}

std::vector<HistoryEntry> read_history(const HistoryLog& log) { return read_history(std::string(log.path), log.kind); }

}  // namespace qm::output
