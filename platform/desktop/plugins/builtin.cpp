// The opener, dialog, shell and process plug-ins.

#include <glib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "platform/desktop/app.hpp"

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

Expected<OpenDialogOptions, std::string> dialog_options(const json::Value& args) {
  OpenDialogOptions options;
  if (auto it = args.find("title"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return unexpected(std::string("dialog.open: \"title\" must be a text"));
    options.title = it->get<std::string>();
  }
  for (const char* flag : {"multiple", "directory"}) {
    if (auto it = args.find(flag); it != args.end() && !it->is_null()) {
      if (!it->is_boolean()) return unexpected("dialog.open: \"" + std::string(flag) + "\" must be true or false");
      (std::string_view(flag) == "multiple" ? options.multiple : options.directory) = it->get<bool>();
    }
  }
  if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    if (!it->is_array()) return unexpected(std::string("dialog.open: \"filters\" must be a list"));
    for (const auto& item : *it) {
      auto name = item.is_object() ? item.find("name") : item.end();
      auto extensions = item.is_object() ? item.find("extensions") : item.end();
      if (name == item.end() || !name->is_string() || extensions == item.end() || !extensions->is_array()) {
        return unexpected(std::string("dialog.open: every filter needs a \"name\" and a list of \"extensions\""));
      }
      FileFilter filter{name->get<std::string>(), {}};
      for (const auto& ext : *extensions) {
        if (!ext.is_string() || ext.get<std::string>().empty()) {
          return unexpected(std::string("dialog.open: every extension must be a text"));
        }
        filter.extensions.push_back(ext.get<std::string>());
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

// The file URI of the folder that holds `path`, properly escaped.
Expected<std::string, std::string> folder_uri(const std::string& path) {
  std::error_code ec;
  auto folder = std::filesystem::path(path).parent_path();
  if (!std::filesystem::is_directory(folder, ec)) return unexpected("No such folder: " + folder.string());
  GError* error = nullptr;
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "invalid path";
    if (error) g_error_free(error);
    return unexpected(text);
  }
  std::string out = uri;
  g_free(uri);
  return out;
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
  return std::make_unique<Simple>(
      "shell", std::map<std::string, Simple::Operation>{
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
                       app.host().open_dialog(
                           *options, [responder = call.responder, multiple](std::optional<std::vector<std::string>> paths) {
                             if (!paths || paths->empty()) return responder.resolve(json::Value());
                             if (multiple) return responder.resolve(json::Value(*paths));
                             responder.resolve(json::Value(paths->front()));
                           });
                     }},
                });
}

PluginPtr process() {
  return std::make_unique<Simple>(
      "process", std::map<std::string, Simple::Operation>{
                     {"exit",
                      [](App& app, ServiceCall& call) {
                        int code = 0;
                        if (auto it = call.args.find("code"); it != call.args.end() && it->is_number_integer()) {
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
