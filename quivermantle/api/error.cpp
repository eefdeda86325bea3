#include "quivermantle/api/error.hpp"

namespace qm::api {

std::string display_api_error(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::MissingCredentials:
      return kMissingCredentialsText;
    case ApiError::Kind::Http:
      return "HTTP " + std::to_string(error.status) + ": " + error.text;
    case ApiError::Kind::Api:
      return "API error: " + json::dump(error.value);
    case ApiError::Kind::Crawl:
      return "Crawl " + error.text + ": " + json::dump(error.value);
    case ApiError::Kind::Io:
    case ApiError::Kind::Json:
    case ApiError::Kind::Request:
      return error.text;
  }
  return error.text;
}

}  // namespace qm::api
