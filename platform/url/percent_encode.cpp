#include "platform/url/url.h"

namespace kelo::url {
void percent_encode_append(std::string&, std::string_view, EncodeSet) {}
}  // namespace kelo::url
