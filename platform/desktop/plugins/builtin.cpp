// The opener, dialog, shell and process plug-ins.

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/base/glib_ptr.hpp"
#include "platform/desktop/app.hpp"
#include "platform/json/record.hpp"

namespace qm::desktop {

static const json::Record<FileFilter>& describe(json::Tag<FileFilter>) {
  static const json::Record<FileFilter> r = json::Record<FileFilter>("filter")
                                                .required("name", &FileFilter::name)
                                                .required("extensions", &FileFilter::extensions);
  return r;
}

}  // namespace qm::desktop

namespace qm::desktop {

// Relative paths are taken from the base folder, but only paths inside base/inside are allowed.
// canonical resolves every symbolic link, so a link that leads out is refused. An empty path, one
// with a NUL byte, or opener files with no base function are refused before touching the file
// system; a target that does not exist fails in canonical with its system error text.
Expected<std::filesystem::path, std::string> opener_target(const OpenerFiles& files, const std::string& path) {
  namespace stdfs = std::filesystem;
  const std::string refused = "Only files and folders in the output folder can be opened: " + path;
  if (!files.base || path.empty() || path.find('\0') != std::string::npos) return unexpected(refused);
  auto base = files.base();
  if (!base) return unexpected(base.error());
  std::error_code ec;
  const stdfs::path root = stdfs::canonical(*base / files.inside, ec);
  if (ec) return unexpected(refused);
  stdfs::path asked(path);
  if (asked.is_relative()) asked = *base / asked;
  stdfs::path target = stdfs::canonical(asked, ec);
  if (ec) return unexpected("Could not open " + path + ": " + ec.message());
  // Both are canonical, so the target lies inside exactly when the root is a leading part of it.
  auto [root_end, target_at] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (root_end != root.end()) return unexpected(refused);
  return target;
}

}  // namespace qm::desktop

namespace qm::desktop::plugins {

namespace {

// A plug-in whose operations are a fixed list of functions.
class Simple : public Plugin {
 public:
  using Operation = std::function<void(App&, ServiceCall&)>;
  // Operations are looked up by exact name; the list is fixed when the plug-in is built.
  Simple(std::string name, std::map<std::string, Operation> operations)
      : name_(std::move(name)), operations_(std::move(operations)) {}
  std::string name() const override { return name_; }
  bool serves(std::string_view operation) const override { return operations_.contains(std::string(operation)); }
  // at() throws std::out_of_range for an operation not in the map, which Core turns into a
  // rejection; Core asks serves first. The call lives only for this invocation, so an operation
  // that answers later must copy the responder.
  void call(App& app, ServiceCall call) override { operations_.at(call.operation)(app, call); }

 private:
  std::string name_;
  std::map<std::string, Operation> operations_;
};

// nullopt when the key is missing or not text; an empty text is returned as is.
std::optional<std::string> text_arg(const ServiceCall& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The URI is passed to the host unchanged; any scope check happens before the plug-in is reached.
void open_uri(App& app, ServiceCall& call, const char* key) {
  auto uri = text_arg(call, key);
  // Returning the void reject() call answers and leaves in one statement.
  if (!uri) return call.responder.reject(call.service + " needs the text argument \"" + key + "\"");
  auto opened = app.host().open_uri(*uri);
  if (!opened) return call.responder.reject(opened.error());
  call.responder.resolve(json::Value());
}

// The arguments of dialog.open; a missing or null key keeps its default.
struct DialogArgs {
  // Absent or null fields stay empty and take the defaults in dialog_options.
  std::optional<std::string> title;
  std::optional<bool> multiple;
  std::optional<bool> directory;
  std::optional<std::vector<FileFilter>> filters;
};

const json::Record<DialogArgs>& describe(json::Tag<DialogArgs>) {
  static const json::Record<DialogArgs> r = json::Record<DialogArgs>("dialog options")
                                                .optional("title", &DialogArgs::title)
                                                .optional("multiple", &DialogArgs::multiple)
                                                .optional("directory", &DialogArgs::directory)
                                                .optional("filters", &DialogArgs::filters);
  return r;
}

// Non-object arguments give the default options: a single file, not a folder, no filters.
Expected<OpenDialogOptions, std::string> dialog_options(const json::Value& args) {
  OpenDialogOptions options;
  if (!args.is_object()) return options;
  auto read = json::read_record<DialogArgs>(args);
  if (!read) return unexpected("dialog.open: " + read.error());
  options.title = std::move(read->title);
  options.multiple = read->multiple.value_or(false);
  options.directory = read->directory.value_or(false);
  if (read->filters) options.filters = std::move(*read->filters);
  // Each extension is checked after reading, since an empty text passes the record reader but is
  // refused here.
  for (const auto& filter : options.filters) {
    for (const auto& ext : filter.extensions) {
      if (ext.empty()) return unexpected(std::string("dialog.open: every extension must be a text"));
    }
  }
  return options;
}

// The file URI of an absolute path, properly escaped.
Expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
  // GLib escapes the path into a file URI with no host name; when it fails, the GError message is
  // used if one was set.
  glib::ErrorPtr error;
  glib::StrPtr uri(g_filename_to_uri(path.c_str(), nullptr, glib::out(error)));
  if (!uri) return unexpected(std::string(error ? error->message : "invalid path"));
  return std::string(uri.get());
}

// Opens the call's "path" with the system's default handler, or, with `reveal`, the folder that holds it
// (which must lie inside the opener's files too).
void open_file(App& app, ServiceCall& call, const OpenerFiles& files, bool reveal) {
  auto path = text_arg(call, "path");
  // An empty path is refused here, before opener_target sees it.
  if (!path || path->empty()) return call.responder.reject(call.service + " needs the text argument \"path\"");
  auto target = opener_target(files, *path);
  // With reveal, the parent folder must also lie inside: revealing root/a.txt opens the root
  // folder, but revealing the root itself is refused because its parent is outside.
  if (target && reveal) target = opener_target(files, target->parent_path().string());
  if (!target) return call.responder.reject(target.error());
  auto uri = file_uri(*target);
  if (!uri) return call.responder.reject(uri.error());
  auto opened = app.host().open_uri(*uri);
  if (!opened) return call.responder.reject(opened.error());
  call.responder.resolve(json::Value());
}

}  // namespace

PluginPtr opener(OpenerFiles files) {
  // One shared copy of the opener files serves both file operations.
  auto scope = std::make_shared<const OpenerFiles>(std::move(files));
  return std::make_unique<Simple>(
      "opener",
      std::map<std::string, Simple::Operation>{
          {"open_url", [](App& app, ServiceCall& call) { open_uri(app, call, "url"); }},
          {"open_path", [scope](App& app, ServiceCall& call) { open_file(app, call, *scope, false); }},
          {"reveal_item_in_dir", [scope](App& app, ServiceCall& call) { open_file(app, call, *scope, true); }},
      });
}

// shell.open reads its URI from "path" but otherwise works like opener.open_url.
PluginPtr shell() {
  return std::make_unique<Simple>("shell",
                                  std::map<std::string, Simple::Operation>{
                                      {"open", [](App& app, ServiceCall& call) { open_uri(app, call, "path"); }},
                                  });
}

PluginPtr dialog() {
  return std::make_unique<Simple>(
      "dialog", std::map<std::string, Simple::Operation>{
                    {"open",
                     [](App& app, ServiceCall& call) {
                       auto options = dialog_options(call.args);
                       if (!options) return call.responder.reject(options.error());
                       bool multiple = options->multiple;
                       // The dialog answers asynchronously, so the responder is copied into the
                       // callback. Cancelled or empty gives null, multiple gives an array of
                       // paths, and otherwise only the first path is returned.
                       app.host().open_dialog(*options, [responder = call.responder,
                                                         multiple](std::optional<std::vector<std::string>> paths) {
                         if (!paths || paths->empty()) return responder.resolve(json::Value());
                         if (multiple) return responder.resolve(json::Value(*paths));
                         responder.resolve(json::Value(paths->front()));
                       });
                     }},
                });
}

PluginPtr process() {
  return std::make_unique<Simple>("process", std::map<std::string, Simple::Operation>{
                                                 {"exit",
                                                  [](App& app, ServiceCall& call) {
                                                    // The exit code defaults to 0; a missing or
                                                    // non-integer "code" is ignored. The call is
                                                    // answered after the quit has been requested.
                                                    int code = 0;
                                                    if (auto it = call.args.find("code");
                                                        it != call.args.end() && it->is_number_integer()) {
                                                      code = it->get<int>();
                                                    }
                                                    app.host().quit(code, false);
                                                    call.responder.resolve(json::Value());
                                                  }},
                                                 {"restart",
                                                  [](App& app, ServiceCall& call) {
                                                    // The second argument to quit asks the host to
                                                    // restart rather than only exit.
                                                    app.host().quit(0, true);
                                                    call.responder.resolve(json::Value());
                                                  }},
                                             });
}

}  // namespace qm::desktop::plugins
