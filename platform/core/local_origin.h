// The local origin of the built-in pages: files of the embedded bundle served
// on the custom scheme with the page's content security policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app_manifest.h"
#include "platform/core/native_backend.h"
#include "platform/url/url.h"

namespace kelo::shell {

// True for "kelo://localhost/..." and for http(s) on the local host name.
[[nodiscard]] bool is_local_url(const url::Url& url);

// The policy with the given script and style sources added to their directives.
[[nodiscard]] std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& script_sources,
                                             const std::vector<std::string>& style_sources);

// The response for a request of the local origin.
[[nodiscard]] LocalResponse serve_local_file(const AppManifest& manifest, std::string_view url);

[[nodiscard]] std::string_view mime_type_for(std::string_view path);

}  // namespace kelo::shell
