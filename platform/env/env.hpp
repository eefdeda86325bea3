#pragma once

// The program's process environment: a locked store seeded from the real environment, read and written
// only through these functions, so that a reader never sees half a change.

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

// Loads the first ".env" found from the working directory upward: each variable it sets fills the store
// unless already present. Every failure is silent.
void load_dotenv();

}  // namespace qm::env
