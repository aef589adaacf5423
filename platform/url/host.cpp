#include "platform/url/url.h"

namespace kelo::url {
kelo::Result<std::string, ParseError> parse_host(std::string_view, bool) {
  return kelo::unexpected(ParseError::failure);
}
}  // namespace kelo::url
