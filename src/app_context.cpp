/*
 * Parses the embedded settings together with the given assets into the application context.
 */
#include "src/app_context.hpp"

namespace qm {

Expected<desktop::AppContext, std::string> build_app_context(desktop::AssetTable assets) {
  return desktop::parse_app_context(embedded_settings(), assets);
}

}  // namespace qm
