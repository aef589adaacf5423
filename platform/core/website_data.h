// Where the webview keeps what sites store (cookies, local storage,
// IndexedDB) and its HTTP cache, per user and per application.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace kelo::shell {

struct WebsiteDataFolders {
  std::filesystem::path data;   // $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>
  std::filesystem::path cache;  // $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>
};

// The folders of the application `identifier`. Nothing when the identifier
// cannot be a single folder name or there is no home to put them in: the
// webview then keeps website data for the run only.
[[nodiscard]] std::optional<WebsiteDataFolders> website_data_folders(std::string_view identifier);

// Makes `folder` (and missing parents) and leaves it readable by its owner
// only; a folder that exists already is narrowed to that. An error text
// when it cannot be made a private folder.
[[nodiscard]] kelo::Result<void, std::string> make_private_folder(const std::filesystem::path& folder);

}  // namespace kelo::shell
