#pragma once

// The program's process environment: a locked store seeded from the real environment, read and written
// only through these functions, so that a reader never sees half a change.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// Loads the first ".env" found from the working directory upward: of the variables it sets, only those
// named in `names` fill the store, each unless already present. A file that belongs to another user or that
// others may write is passed over (the search goes on upward) with a "Warning: " line on standard error,
// once per file; every other failure is silent.
void load_dotenv(std::initializer_list<std::string_view> names);

}  // namespace qm::env
