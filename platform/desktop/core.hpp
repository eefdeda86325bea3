#pragma once

// Internal to the desktop layer: what the window and serve mode share.

#include <mutex>
#include <typeindex>

#include "platform/desktop/app.hpp"

namespace qm::desktop {

struct Builder::Parts {
  std::vector<PluginPtr> plugins;
  std::type_index state_type = std::type_index(typeid(void));
  std::shared_ptr<void> state;
  SetupHook setup;
  CommandHandler handler;
  rt::Runtime* runtime = nullptr;
};

// The page's own origin in the window.
inline constexpr const char* kOwnScheme = "quivermantle";
inline constexpr const char* kOwnOrigin = "quivermantle://localhost";

// What the page may load and run, in the window and in serve mode alike: its own scripts, styles, images
// and requests only, plus the style elements its toasts insert and the data: images of its style sheet; no
// plug-ins, no other base, no forms sent anywhere, no framing.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The event that carries a service call's progress reports: {"call": id, "report": ...}.
inline constexpr const char* kProgressEvent = "quivermantle:progress";

// Successful answers of at least this many bytes carry a digest of their text, for a call whose page keeps
// answers: it sends the digest of the answer it holds, or kNoAnswerHeld. A call that sends the digest of the
// answer the page holds is answered "unchanged", without the text, when its answer is that text again. A call
// that sends neither gets no digest (nothing is made that it cannot use).
inline constexpr std::size_t kDigestThreshold = std::size_t{64} * 1024;
inline constexpr std::string_view kNoAnswerHeld = "none";

// One answer as a transport sends it. `digest` is set on large successful answers; `unchanged` when that
// digest is the one the page holds, and then `text` is empty.
struct Reply {
  bool ok = false;
  std::string text;
  std::string digest;
  bool unchanged = false;
};
using ReplySink = std::function<void(Reply)>;

// The digest of an answer's text: 16 bytes of keyed SipHash (a key of this run), in lower-case hex.
std::string answer_digest(std::string_view text);

// A responder for a call whose page holds the answer with digest `held` (kNoAnswerHeld: none yet; empty: the
// page keeps no answers). The digest is made on the answering thread, before `sink` gets the reply.
Responder digest_responder(std::string held, ReplySink sink);

// The running application, shared by both front ends. The front end supplies the host, how events reach
// the pages and how work reaches the main thread.
class Core final : public App {
 public:
  using EventSink = std::function<void(const std::string& event, const std::string& payload_json)>;
  using Poster = std::function<void(std::function<void()>)>;

  Core(Builder::Parts& parts, const AppContext& context, std::string own_origin, Host& host, EventSink events,
       Poster poster);

  // Starts the plug-ins in order, then runs the setup hook. The error is the fatal start-up text.
  Expected<void, std::string> start();

  // One message of the page's bridge: {"kind":"invoke","command","args","digest"} or
  // {"kind":"service","service","args","call"}; "digest" is that of the answer the page holds. Main thread.
  // Answered exactly once.
  void handle_message(std::string_view message_json, const std::string& window, const std::string& origin,
                      ReplySink sink);
  void invoke(std::string command, json::Tree args, const std::string& window, const std::string& origin,
              const Responder& responder);
  void service(const std::string& name, json::Value args, const std::string& call_id, const std::string& window,
               const std::string& origin, const Responder& responder);

  const std::string& own_origin() const { return own_origin_; }

  const AppContext& context() const override { return context_; }
  Host& host() override { return host_; }
  void emit(const std::string& event, const json::Value& payload) override;
  void post(std::function<void()> work) override { poster_(std::move(work)); }
  rt::Runtime& runtime() override { return *parts_.runtime; }

 protected:
  std::pair<std::type_index, std::shared_ptr<void>> state_entry() const override {
    return {parts_.state_type, parts_.state};
  }

 private:
  Builder::Parts& parts_;
  const AppContext& context_;
  std::string own_origin_;
  Host& host_;
  EventSink events_;
  Poster poster_;
};

// The window loads its module (window_link.hpp) first; serve mode runs in the program itself.
int run_window(Builder::Parts& parts, const AppContext& context, const RunOptions& options);
int run_serve(Builder::Parts& parts, const AppContext& context, const RunOptions& options);

// Replaces the process with a new start of the running executable (argv as given). Returns only on
// failure, with the error text.
std::string restart_process(const std::vector<std::string>& argv);

}  // namespace qm::desktop
