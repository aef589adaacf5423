#include "platform/core/downloads.h"

#include "platform/url/url.h"

namespace kelo::shell {

namespace {

constexpr std::size_t max_extension_bytes = 16;
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
using url::opaque_origin;

// blob: addresses carry the origin of their creator.
using url::origin_of;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `text`, 0 when
// there is none (RFC 3629: no overlong forms, no surrogates, at most U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < low || b1 > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) return 0;
  }
  return length;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      out += replacement_character;
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

// The longest prefix of valid UTF-8 `text` of at most `max_bytes` that ends
// on a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return text.substr(0, cut);
}

}  // namespace

std::size_t download_name_budget(std::size_t name_max, std::size_t engine_suffix_bytes) noexcept {
  const std::size_t extra = partial_name_extra_bytes + engine_suffix_bytes;
  return name_max > extra ? name_max - extra : 0;
}

std::string shorten_file_name(std::string_view name, std::size_t max_bytes) {
  const std::string valid = valid_utf8(name);
  const std::string_view text = valid;
  if (text.size() <= max_bytes) return valid;
  const auto dot = text.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0 && text.size() - dot <= max_extension_bytes &&
      text.size() - dot < max_bytes) {
    const std::string_view extension = text.substr(dot);
    const std::string_view stem = cut_utf8(text.substr(0, dot), max_bytes - extension.size());
    if (!stem.empty()) return std::string(stem) + std::string(extension);
  }
  return std::string(cut_utf8(text, max_bytes));
}

std::string sanitize_download_name(std::string_view suggested, std::size_t max_bytes) {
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
  name = shorten_file_name(name, max_bytes);
  // A cut can leave blanks or dots at the end.
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  return name.empty() ? std::string("download") : name;
}

DownloadStart download_start(const DownloadRequest& request) noexcept {
  if (request.fetch_dest == "document") return DownloadStart::main_frame;
  if (request.fetch_dest == "iframe" || request.fetch_dest == "frame") return DownloadStart::frame;
  return DownloadStart::unknown;
}

std::optional<std::string> requester_origin(const DownloadRequest& request) {
  auto known = [](std::string origin) {
    return origin == opaque_origin ? std::nullopt : std::optional<std::string>(std::move(origin));
  };
  if (!request.referrer.empty()) {
    if (auto origin = known(origin_of(request.referrer))) return origin;
  }
  if (!request.origin.empty()) {
    if (auto origin = known(origin_of(request.origin))) return origin;
  }
  // Said only when every address of the redirect chain is of the asker's origin.
  if (request.fetch_site == "same-origin") return known(origin_of(request.url));
  return std::nullopt;
}

DownloadVerdict judge_download(const DownloadRequest& request, std::string_view top_url, UserClicks& clicks,
                               UserClicks::Clock::time_point now) {
  const std::string top_origin = origin_of(top_url);
  const DownloadStart start = download_start(request);
  // Nobody's document asked: the program's own load, or the user's.
  if (start == DownloadStart::main_frame && request.fetch_site == "none") return DownloadVerdict::allow;
  std::optional<std::string> requester = requester_origin(request);
  if (!requester && start == DownloadStart::unknown) {
    // A data: address has no origin to tell: nothing names its asker.
    if (std::string origin = origin_of(request.url); origin != opaque_origin) requester = std::move(origin);
  }
  // A navigation passes by itself only when both its asker and its address
  // are the top page's: a page of the service's framing another site's
  // address still needs the user's click for what that site answers.
  const bool own_asker = requester && *requester == top_origin;
  if (own_asker && (start == DownloadStart::unknown || origin_of(request.url) == top_origin)) {
    return DownloadVerdict::allow;
  }
  if (requester && clicks.take_in_frame(*requester, now)) return DownloadVerdict::allow;
  if (clicks.take_on_link(request.url, now)) return DownloadVerdict::allow;
  return DownloadVerdict::refuse;
}

}  // namespace kelo::shell
