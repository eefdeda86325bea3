#pragma once

// The program's process environment: a locked store seeded from the real environment, read and written
// only through these functions, so that a reader never sees half a change.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::env {

// Seeds the store from the real environment (done once, on first use, if not called).
void seed_from_process();
std::optional<std::string> get(std::string_view name);
// Reads two values under one hold of the lock, so both come from the same state.
std::pair<std::optional<std::string>, std::optional<std::string>> get_pair(std::string_view name_a,
                                                                           std::string_view name_b);
void set(std::string_view name, std::string_view value);
void remove(std::string_view name);
// Sets several values under one hold of the lock.
void set_pair(std::string_view name_a, std::string_view value_a, std::string_view name_b, std::string_view value_b);
void remove_pair(std::string_view name_a, std::string_view name_b);

// Where a value of the store came from: the real environment at seeding, the program itself (set()), or a
// ".env" file (load_dotenv()).
enum class Origin { Process, Program, Dotenv };
struct Entry {
  std::string value;
  Origin origin = Origin::Program;
  std::string file;  // the ".env" it came from, for Origin::Dotenv
};
std::pair<std::optional<Entry>, std::optional<Entry>> get_pair_entries(std::string_view name_a,
                                                                       std::string_view name_b);

struct DotenvRefusal {
  std::string path;
  std::string reason;  // "it belongs to another user", ...
};
struct DotenvOutcome {
  std::optional<std::string> file;     // the ".env" read, if any
  std::vector<DotenvRefusal> refused;  // those passed over on the way up, nearest first
};

// Loads the first ".env" found from the working directory upward: of the variables it sets, only those
// named in `names` fill the store, each unless already present. A ".env" is trusted as ssh trusts its
// files: the name is not followed when it is a link that belongs to another user (root aside); the file
// belongs to the user and no other user may write to it; and no other user may change the folders on the
// way, from the working directory up to the root, nor those of a link's target (each folder belongs to the
// user or root and is writable by no one else, unless it is sticky, as /tmp is). A file refused for itself
// or for its link's target is passed over and the search goes on upward; a folder on the way up that others
// may change ends it, since every file above is reached through that folder. Each refusal is a "Warning: " line on
// standard error, once per file. Every other failure is silent.
DotenvOutcome load_dotenv(std::initializer_list<std::string_view> names);

}  // namespace qm::env
