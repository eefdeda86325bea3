// The crawler's side of amazon_extract_bench.sh: reads a saved Amazon search page, runs the card rules of
// the United States storefront and prints the page's products as one compact JSON array.
//   amazon_extract [--small-pages] PAGE.html
// A one-shot process spends most of its time faulting in fresh heap pages, so by default the heap is
// grown once and advised to the kernel as transparent huge pages; --small-pages leaves malloc as it is.

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <string_view>

#include "platform/json/tree.hpp"
#include "src/commands/crawlers/amazon_page.hpp"

namespace {

// Grows the heap by `bytes` at once and asks for 2 MiB pages over it; large blocks come from the heap.
void reserve_huge_page_heap(std::size_t bytes) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  auto* start = static_cast<char*>(sbrk(0));
  void* volatile block = std::malloc(bytes);
  auto* end = static_cast<char*>(sbrk(0));
  std::free(block);
  constexpr std::uintptr_t kHuge = 2u << 20;
  std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The whole file, mapped from the page cache rather than copied; empty on failure.
std::string_view map_file(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  void* data = MAP_FAILED;
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    data = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  }
  close(fd);
  if (data == MAP_FAILED) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(info.st_size)};
}

}  // namespace

int main(int argc, char** argv) {
  bool small_pages = argc == 3 && std::strcmp(argv[1], "--small-pages") == 0;
  if (argc != 2 && !small_pages) {
    std::fprintf(stderr, "usage: amazon_extract [--small-pages] PAGE.html\n");
    return 2;
  }
  if (!small_pages) reserve_huge_page_heap(30u << 20);
  std::string_view html = map_file(argv[argc - 1]);
  if (html.empty()) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[argc - 1], std::strerror(errno));
    return 1;
  }
  auto products = qm::app::crawlers::parse_amazon_page(html, *qm::app::crawlers::marketplace_for_domain("com"));
  if (!products) {
    std::fprintf(stderr, "%s\n", products.error().c_str());
    return 1;
  }
  qm::json::Value data = qm::json::Value::array();
  for (const auto& product : *products) data.push_back(qm::app::crawlers::amazon_product_to_json(product));
  std::cout << qm::json::dump(data);
  return 0;
}
