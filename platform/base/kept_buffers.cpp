#include "platform/base/kept_buffers.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace qm {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

KeptBuffers<std::string>& text_buffers() {
  static auto* kept = new KeptBuffers<std::string>(4);  // never destroyed: answers may be sent while the process exits
  return *kept;
}

// Makes room for `bytes` more in `text`; a large room is taken in huge pages where the system gives them
// (touching a large text page by page is what costs here).
void reserve_large(std::string& text, std::size_t bytes) {
  const std::size_t used = text.size();
  text.reserve(used + bytes);
  if (bytes < 2 * kHugePage) return;
  // The whole huge pages inside the room not yet written.
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data() + used);
  const auto end = reinterpret_cast<std::uintptr_t>(text.data() + text.capacity());
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = end / kHugePage * kHugePage;
  if (last > first) ::madvise(text.data() + used + (first - begin), last - first, MADV_HUGEPAGE);
}

}  // namespace

std::string take_text_buffer(std::size_t bytes) {
  if (bytes >= kKeptBufferMinimum) {
    if (auto kept = text_buffers().take(bytes)) {
      kept->clear();
      return std::move(*kept);
    }
  }
  std::string fresh;
  reserve_large(fresh, bytes);
  return fresh;
}

void give_back_text_buffer(std::string buffer) {
  const std::size_t room = buffer.capacity();
  text_buffers().keep(std::move(buffer), room);
}

}  // namespace qm
