/*
 * Core routes the page's bridge messages to the application's command handler, to the few services
 * the framework answers itself, or to a plug-in. handle_message parses one message, wraps the
 * reply sink in a digest-aware responder and hands it to invoke or service, so each path answers
 * through the same responder. service checks the grant before anything else, then looks at
 * built-in names, then at plug-ins in list order. start must run before messages arrive: it starts
 * the plug-ins and then the setup hook. restart_process replaces the process with a fresh start of
 * its executable.
 */
#include "platform/desktop/core.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

namespace qm::desktop {

// The parts, context and host are held by reference, so they must outlive the Core.
Core::Core(Builder::Parts& parts, const AppContext& context, std::string own_origin, Host& host, EventSink events,
           Poster poster)
    : parts_(parts),
      context_(context),
      own_origin_(std::move(own_origin)),
      host_(host),
      events_(std::move(events)),
      poster_(std::move(poster)) {}

Expected<void, std::string> Core::start() {
  // Plug-ins start in list order; the first failure stops start-up, so later plug-ins are not
  // started and the setup hook never runs.
  for (auto& plugin : parts_.plugins) {
    auto started = plugin->start(*this);
    if (!started) return unexpected("Failed to start plug-in " + plugin->name() + ": " + started.error());
  }
  if (parts_.setup) {
    // An exception from the setup hook becomes the same start-up error text as a returned failure,
    // rather than leaving start().
    try {
      auto done = parts_.setup(*this);
      if (!done) return unexpected("Failed to set up the application: " + done.error());
    } catch (const std::exception& e) {
      return unexpected(std::string("Failed to set up the application: ") + e.what());
    }
  }
  return {};
}

std::string answer_digest(std::string_view text) {
  // SipHash under a key drawn once per run: several times BLAKE2b's speed on the large lists, and as a keyed
  // function no text can be made to meet another's digest. Digests are compared only within one run.
  struct Key {
    // Members initialise in declaration order, so sodium_init has run before the constructor draws
    // the key; as a function-local static, the key is drawn once, on the first call.
    bool ready = sodium_init() >= 0;
    unsigned char bytes[crypto_shorthash_siphashx24_KEYBYTES]{};
    Key() {
      if (ready) randombytes_buf(bytes, sizeof bytes);
    }
  };
  static const Key key;
  // Without libsodium the digest is empty, which digest_responder treats as no digest: the full
  // text is always sent and never marked unchanged.
  if (!key.ready) return {};
  unsigned char digest[crypto_shorthash_siphashx24_BYTES];
  crypto_shorthash_siphashx24(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.bytes);
  // Two hex digits per byte plus the terminating NUL: 16 bytes give 32 characters and a 33-byte
  // buffer.
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

Responder digest_responder(std::string held, ReplySink sink) {
  return Responder([held = std::move(held), sink = std::move(sink)](bool ok, std::string text) {
    Reply reply;
    reply.ok = ok;
    // Digests are made only for a successful answer of at least kDigestThreshold bytes to a call
    // that keeps answers. For example, held "none" with a 100 KiB answer gets a digest that cannot
    // equal "none", so the text is sent with it; a 10 KiB answer gets no digest at all.
    if (ok && !held.empty() && text.size() >= kDigestThreshold) reply.digest = answer_digest(text);
    // Unchanged only when a digest was made and equals the one the page sent; then the text is
    // dropped and only the digest goes back.
    reply.unchanged = !reply.digest.empty() && reply.digest == held;
    if (!reply.unchanged) reply.text = std::move(text);
    sink(std::move(reply));
  });
}

void Core::emit(const std::string& event, const json::Value& payload) { events_(event, json::dump(payload)); }

void Core::handle_message(std::string_view message_json, const std::string& window, const std::string& origin,
                          ReplySink sink) {
  auto message = json::parse_tree(message_json);
  // The held digest is read before the message is validated, so even an invalid message is
  // rejected through the one responder.
  const json::Tree* digest = message && message->is_object() ? message->find("digest") : nullptr;
  Responder responder = digest_responder(digest && digest->is_string() ? digest->text : std::string(), std::move(sink));
  if (!message || !message->is_object()) {
    responder.reject("Invalid bridge message: " + (message ? std::string("not an object") : message.error()));
    return;
  }
  const json::Tree* kind = message->find("kind");
  const json::Tree* args = message->find("args");
  // A missing "args" becomes an empty object; one that is present is passed on as given, whatever
  // its type.
  json::Tree arguments;
  if (args)
    arguments = *args;
  else
    arguments.kind = json::Tree::Kind::Object;
  if (kind && kind->is_string() && kind->text == "invoke") {
    const json::Tree* command = message->find("command");
    if (!command || !command->is_string()) {
      responder.reject("Invalid bridge message: no command name");
      return;
    }
    invoke(command->text, std::move(arguments), window, origin, responder);
  } else if (kind && kind->is_string() && kind->text == "service") {
    const json::Tree* name = message->find("service");
    const json::Tree* call = message->find("call");
    if (!name || !name->is_string()) {
      responder.reject("Invalid bridge message: no service name");
      return;
    }
    // A missing or non-text "call" gives an empty call id, which turns progress reports into
    // no-ops.
    service(name->text, json::to_value(arguments), call && call->is_string() ? call->text : std::string(), window,
            origin, responder);
  } else {
    responder.reject("Invalid bridge message: unknown kind");
  }
}

void Core::invoke(std::string command, json::Tree args, const std::string& window, const std::string& origin,
                  const Responder& responder) {
  // Commands are accepted only from the configured window label and the application's own origin;
  // the grant is not consulted for them.
  if (window != context_.window.label || origin != own_origin_) {
    responder.reject("Command " + command + " not allowed from this page");
    return;
  }
  if (!parts_.handler) {
    responder.reject("Command " + command + " not found");
    return;
  }
  // The handler gets the responder and may answer later; an exception it throws becomes a
  // rejection with its message, or "Command failed" for a non-standard one.
  try {
    parts_.handler(Invocation{std::move(command), std::move(args), window, responder});
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject("Command failed");
  }
}

void Core::service(const std::string& name, json::Value args, const std::string& call_id, const std::string& window,
                   const std::string& origin, const Responder& responder) {
  // Non-object arguments are replaced before the grant check, so the check and the lookups below
  // always see an object.
  if (!args.is_object()) args = json::Value::object();
  auto allowed = context_.grant.check(window, origin, own_origin_, name, args);
  if (!allowed) {
    responder.reject(allowed.error());
    return;
  }
  // "window.set_title" splits into "window" and "set_title". With no dot, dot + 1 wraps from npos
  // to 0, so both parts become the whole name.
  auto dot = name.find('.');
  std::string plugin_name = name.substr(0, dot);
  std::string operation = name.substr(dot + 1);

  // The framework's own services.
  if (name == "event.listen" || name == "event.unlisten") {
    auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
      responder.reject(name + " needs the text argument \"event\"");
      return;
    }
    responder.resolve(json::Value());
    return;
  }
  if (name == "app.version") {
    responder.resolve(json::Value(context_.identity.version));
    return;
  }
  if (name == "window.set_title") {
    auto title = args.find("title");
    if (title == args.end() || !title->is_string()) {
      responder.reject("window.set_title needs the text argument \"title\"");
      return;
    }
    host_.set_title(window, title->get<std::string>());
    responder.resolve(json::Value());
    return;
  }

  // Only the first plug-in with that name that serves the operation gets the call; the loop
  // returns after it, whatever the outcome.
  for (auto& plugin : parts_.plugins) {
    if (plugin->name() != plugin_name || !plugin->serves(operation)) continue;
    ServiceCall call;
    call.service = name;
    call.operation = operation;
    call.window = window;
    call.origin = origin;
    call.args = std::move(args);
    call.responder = responder;
    if (!call_id.empty()) {
      // Reports are sent as a framework event that carries the call id, so the page can tie each
      // one to its pending call; the lambda captures this, so the Core must outlive any report.
      call.progress = [this, call_id](const json::Value& report) {
        emit(kProgressEvent, json::Value{{"call", call_id}, {"report", report}});
      };
    } else {
      // A no-op reporter lets plug-ins report progress without checking whether the page asked for
      // it.
      call.progress = [](const json::Value&) {};
    }
    try {
      plugin->call(*this, std::move(call));
    } catch (const std::exception& e) {
      responder.reject(e.what());
    } catch (...) {
      responder.reject(name + " failed");
    }
    return;
  }
  responder.reject("Service " + name + " not found");
}

std::string restart_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 2);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // execv needs at least argv[0], so an empty list gets a program name.
  if (args.empty()) args.push_back(const_cast<char*>("quivermantle"));
  args.push_back(nullptr);
  // The program's file by its path: once an update is installed over it, /proc/self/exe still names the
  // old, deleted file.
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  // When the link cannot be read, the link itself is executed instead; execv returns only on
  // failure, so reaching the final return means both attempts failed, and errno is from the last
  // one.
  if (!ec && !path.empty()) ::execv(path.c_str(), args.data());
  ::execv("/proc/self/exe", args.data());
  return std::string("Failed to restart: ") + std::strerror(errno);
}

}  // namespace qm::desktop
