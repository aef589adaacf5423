// URL Pattern Standard: processing a URLPatternInit (§3.3), the algorithms
// "create" and "match" share, and the special-scheme test of a protocol component.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url_pattern.h"
#include "platform/url/url_pattern_canonicalize.h"
#include "platform/url/url_pattern_error.h"

namespace kelo::url {

// The standard's type argument: component texts of a pattern, or of a URL.
enum class InitType { pattern, url };

// "Process a URLPatternInit" given `init` and `type`; `defaults` holds the
// eight component values the algorithm is given (an absent one is null).
// Its base URL is ignored.
[[nodiscard]] kelo::Result<UrlPatternInit, UrlPatternError> process_url_pattern_init(const UrlPatternInit& init,
                                                                                     InitType type,
                                                                                     const UrlPatternInit& defaults);

// "Process protocol for init" and the others of §3.3, one per component.
[[nodiscard]] CanonicalResult process_protocol_for_init(std::string_view value, InitType type);
[[nodiscard]] CanonicalResult process_username_for_init(std::string_view value, InitType type);
[[nodiscard]] CanonicalResult process_password_for_init(std::string_view value, InitType type);
[[nodiscard]] CanonicalResult process_hostname_for_init(std::string_view value,
                                                        const std::optional<std::string>& protocol, InitType type);
[[nodiscard]] CanonicalResult process_port_for_init(std::string_view port_value, std::string_view protocol_value,
                                                    InitType type);
[[nodiscard]] CanonicalResult process_pathname_for_init(std::string_view pathname_value,
                                                        std::string_view protocol_value, InitType type);
[[nodiscard]] CanonicalResult process_search_for_init(std::string_view value, InitType type);
[[nodiscard]] CanonicalResult process_hash_for_init(std::string_view value, InitType type);

// "Process a base URL string".
[[nodiscard]] std::string process_base_url_string(std::string_view input, InitType type);
// "Is an absolute pathname".
[[nodiscard]] bool is_absolute_pathname(std::string_view input, InitType type);

// "Protocol component matches a special scheme".
[[nodiscard]] bool protocol_component_matches_special_scheme(const UrlPatternComponent& protocol);

}  // namespace kelo::url
