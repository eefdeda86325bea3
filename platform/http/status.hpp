#pragma once

// The reason phrases of the HTTP statuses a service, a proxy or the program's own server answer with most.

#include <cstdint>
#include <string_view>

namespace qm::http {

// "Bad Gateway" for 502; "" for a status not listed.
std::string_view reason_phrase(std::uint16_t status);

}  // namespace qm::http
