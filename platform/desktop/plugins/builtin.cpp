// The opener, dialog, shell and process plug-ins.

#include <glib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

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

namespace qm::desktop::plugins {

namespace {

// A plug-in whose operations are a fixed list of functions.
class Simple : public Plugin {
 public:
  using Operation = std::function<void(App&, ServiceCall&)>;
  Simple(std::string name, std::map<std::string, Operation> operations)
      : name_(std::move(name)), operations_(std::move(operations)) {}
  std::string name() const override { return name_; }
  bool serves(std::string_view operation) const override { return operations_.contains(std::string(operation)); }
  void call(App& app, ServiceCall call) override { operations_.at(call.operation)(app, call); }

 private:
  std::string name_;
  std::map<std::string, Operation> operations_;
};

std::optional<std::string> text_arg(const ServiceCall& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void open_uri(App& app, ServiceCall& call, const char* key) {
  auto uri = text_arg(call, key);
  if (!uri) return call.responder.reject(call.service + " needs the text argument \"" + key + "\"");
  auto opened = app.host().open_uri(*uri);
  if (!opened) return call.responder.reject(opened.error());
  call.responder.resolve(json::Value());
}

// The arguments of dialog.open; a missing or null key keeps its default.
struct DialogArgs {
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

Expected<OpenDialogOptions, std::string> dialog_options(const json::Value& args) {
  OpenDialogOptions options;
  if (!args.is_object()) return options;
  auto read = json::read_record<DialogArgs>(args);
  if (!read) return unexpected("dialog.open: " + read.error());
  options.title = std::move(read->title);
  options.multiple = read->multiple.value_or(false);
  options.directory = read->directory.value_or(false);
  if (read->filters) options.filters = std::move(*read->filters);
  for (const auto& filter : options.filters) {
    for (const auto& ext : filter.extensions) {
      if (ext.empty()) return unexpected(std::string("dialog.open: every extension must be a text"));
    }
  }
  return options;
}

// The file URI of the folder that holds `path`, properly escaped.
Expected<std::string, std::string> folder_uri(const std::string& path) {
  std::error_code ec;
  auto folder = std::filesystem::path(path).parent_path();
  if (!std::filesystem::is_directory(folder, ec)) return unexpected("No such folder: " + folder.string());
  glib::ErrorPtr error;
  glib::StrPtr uri(g_filename_to_uri(folder.c_str(), nullptr, glib::out(error)));
  if (!uri) return unexpected(std::string(error ? error->message : "invalid path"));
  return std::string(uri.get());
}

}  // namespace

PluginPtr opener() {
  return std::make_unique<Simple>(
      "opener", std::map<std::string, Simple::Operation>{
                    {"open_url", [](App& app, ServiceCall& call) { open_uri(app, call, "url"); }},
                    {"reveal_item_in_dir",
                     [](App& app, ServiceCall& call) {
                       auto path = text_arg(call, "path");
                       if (!path || path->empty() || path->front() != '/') {
                         return call.responder.reject("opener.reveal_item_in_dir needs an absolute \"path\"");
                       }
                       auto uri = folder_uri(*path);
                       if (!uri) return call.responder.reject(uri.error());
                       auto opened = app.host().open_uri(*uri);
                       if (!opened) return call.responder.reject(opened.error());
                       call.responder.resolve(json::Value());
                     }},
                });
}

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
                                                    app.host().quit(0, true);
                                                    call.responder.resolve(json::Value());
                                                  }},
                                             });
}

}  // namespace qm::desktop::plugins
