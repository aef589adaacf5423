// The access check that every page call of a plugin or core command passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/core/app_manifest.h"
#include "platform/url/url.h"

namespace kelo::shell {

struct CallerInfo {
  bool local = false;           // the top-level page is on the local origin
  std::optional<url::Url> url;  // the top-level page's URL when remote
  std::string window_label;
  std::string webview_label;
};

// Nothing when the manifest's permissions admit the call, else the refusal text.
[[nodiscard]] kelo::Result<void, std::string> check_page_call(const AppManifest& manifest, std::string_view command_key,
                                                              const CallerInfo& caller);

}  // namespace kelo::shell
