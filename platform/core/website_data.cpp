#include "platform/core/website_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kelo::shell {

namespace {

// An XDG base folder: the variable when it holds an absolute path (relative
// ones are invalid and ignored), else `fallback` under the home folder.
std::optional<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return std::filesystem::path(home) / fallback;
}

bool is_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<WebsiteDataFolders> website_data_folders(std::string_view identifier) {
  if (!is_folder_name(identifier)) return std::nullopt;
  auto data = xdg_base("XDG_DATA_HOME", ".local/share");
  auto cache = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!data || !cache) return std::nullopt;
  return WebsiteDataFolders{*data / std::string(identifier), *cache / std::string(identifier)};
}

kelo::Result<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return unexpected("cannot make " + folder.string() + ": " + error.message());
  // Not a link to somewhere else: the folder itself must be ours.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return unexpected(folder.string() + " is not a folder");
  }
  if (info.st_uid != ::getuid()) return unexpected(folder.string() + " belongs to another user");
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return unexpected("cannot make " + folder.string() + " private");
  }
  return {};
}

}  // namespace kelo::shell
