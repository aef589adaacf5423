#include "manifest/remote_origin/service_origin_pattern.h"

#include "kelo/build_config.h"

namespace kelo::manifest {

std::string remote_origin_pattern_text() { return "https://" + std::string(kelo::build_config::service_host) + "/*"; }

kelo::Result<kelo::url::RemoteOriginPattern, kelo::url::UrlPatternError> parse_remote_origin_pattern() {
  return kelo::url::parse_remote_origin_pattern_text(remote_origin_pattern_text());
}

}  // namespace kelo::manifest
