#include "platform/core/downloads.h"

#include "platform/url/url.h"

namespace kelo::shell {

namespace {

constexpr std::size_t max_name_bytes = 255;

// The origin of `url`; blob: addresses carry the origin of their creator.
std::string origin_of(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed) return "null";
  return parsed.value().origin();
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
  // Only the last path part counts, whichever separator the server used.
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    name += c;
  }
  const auto first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.size() > max_name_bytes) {
    // Cut on a character boundary of UTF-8.
    std::size_t cut = max_name_bytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name.empty() ? std::string("download") : name;
}

void FrameDownloadGate::navigation_decided(std::string_view url, bool user_gesture) {
  actions_.push_back({std::string(url), user_gesture});
  if (actions_.size() > remembered) actions_.pop_front();
}

bool FrameDownloadGate::frame_download_allowed(std::string_view top_url, std::string_view url) const {
  const std::string origin = origin_of(url);
  if (origin != "null" && origin == origin_of(top_url)) return true;
  for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) {
    if (it->url == url) return it->user_gesture;
  }
  return false;
}

}  // namespace kelo::shell
