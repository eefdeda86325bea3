// Starts the window through the window module (window_link.hpp). The module's bytes are part of the
// program's own file, so what is loaded is what was built and installed with the program, and an update that
// replaces the program replaces its window too; nothing in the environment or the working folder can name
// another module. They go into a sealed memory file, which the dynamic loader maps like any library.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/desktop/window_link.hpp"
#include "platform/fs/atomic_file.hpp"

// The module's bytes, placed by the build (window_module_image.S).
extern "C" const unsigned char qm_window_module_begin[];
extern "C" const unsigned char qm_window_module_end[];

namespace qm::desktop {

namespace {

class Link final : public WindowLink {
 public:
  Link(Builder::Parts& parts, const AppContext& context, const RunOptions& options)
      : parts_(parts), context_(context), options_(options) {}

  const AppContext& context() const override { return context_; }
  const RunOptions& options() const override { return options_; }
  Expected<void, std::string> start(Host& host, Core::EventSink events, Core::Poster poster) override {
    core_ = std::make_unique<Core>(parts_, context_, kOwnOrigin, host, std::move(events), std::move(poster));
    return core_->start();
  }
  void handle_message(std::string_view message_json, const std::string& window, const std::string& origin,
                      ReplySink sink) override {
    core_->handle_message(message_json, window, origin, std::move(sink));
  }
  void refuse(const std::string& error, ReplySink sink) override {
    digest_responder({}, std::move(sink)).reject(error);
  }
  Expected<std::optional<ServedAsset>, std::string> lookup_asset(std::string_view request_path) const override {
    return desktop::lookup_asset(context_.assets, request_path);
  }
  bool url_in_scope(std::string_view url) const override { return context_.grant.url_in_scope(url); }
  std::string restart(const std::vector<std::string>& argv) const override { return restart_process(argv); }

 private:
  Builder::Parts& parts_;
  const AppContext& context_;
  const RunOptions& options_;
  std::unique_ptr<Core> core_;
};

// memfd_create's flag for a file that may be mapped executable, which kernels since 6.3 ask to be given;
// older ones refuse it as unknown.
constexpr unsigned kMemfdExec = 0x0010U;

Expected<WindowEntry, std::string> load_window_module() {
  const std::string_view image(reinterpret_cast<const char*>(qm_window_module_begin),
                               static_cast<std::size_t>(qm_window_module_end - qm_window_module_begin));
  if (image.empty()) return unexpected(std::string("the program holds no window module"));
  const char* name = "quivermantle-window";
  int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING | kMemfdExec);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return unexpected("cannot make its file: " + fs::error_text(errno));
  if (!fs::write_all(fd, image) ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    const int error = errno;
    ::close(fd);
    return unexpected("cannot fill its file: " + fs::error_text(error));
  }
  // Named through this process's id rather than "self", and kept open, so that a debugger or a sanitizer's
  // symbolizer can read the module by the name it was loaded under.
  const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* error = ::dlerror();
    ::close(fd);
    return unexpected(std::string(error ? error : "the dynamic loader refused it"));
  }
  void* entry = ::dlsym(module, kWindowEntryName);
  if (!entry) return unexpected(std::string("it has no ") + kWindowEntryName);
  return reinterpret_cast<WindowEntry>(entry);
}

}  // namespace

int run_window(Builder::Parts& parts, const AppContext& context, const RunOptions& options) {
  // Loaded once and never unloaded: GTK cannot be unloaded from a process.
  static const Expected<WindowEntry, std::string> entry = load_window_module();
  if (!entry) {
    std::fprintf(stderr, "Failed to start the window: cannot load the window module: %s\n", entry.error().c_str());
    return 101;
  }
  Link link(parts, context, options);
  return (*entry)(&link);
}

}  // namespace qm::desktop
