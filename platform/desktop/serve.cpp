#include <cstdio>

#include "platform/desktop/core.hpp"

namespace qm::desktop {

int run_serve(Builder::Parts&, const AppContext&, const RunOptions&) {
  std::fprintf(stderr, "Serve mode is not built yet\n");
  return 101;
}

}  // namespace qm::desktop
