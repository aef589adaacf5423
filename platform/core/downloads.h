// Rules for downloads that every backend shares: the name offered in the
// save dialog and how long a name may be, and who may start a download.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/user_clicks.h"

namespace kelo::shell {

// The longest file name most Linux file systems take (NAME_MAX).
inline constexpr std::size_t file_name_max_bytes = 255;

// A download is written under a hidden name beside its target until it is
// complete: "." + name + ".XXXXXX.part". The bytes that adds to the name.
inline constexpr std::string_view partial_name_prefix = ".";
inline constexpr std::string_view partial_name_suffix = ".XXXXXX.part";
inline constexpr std::size_t partial_name_extra_bytes = partial_name_prefix.size() + partial_name_suffix.size();

// The longest name a download may be saved under in a folder whose names may
// be `name_max` bytes long, when the engine adds `engine_suffix_bytes` to the
// hidden name for its own file in progress. 0 when none fits.
[[nodiscard]] std::size_t download_name_budget(std::size_t name_max, std::size_t engine_suffix_bytes) noexcept;

// `name` cut to at most `max_bytes` bytes of valid UTF-8, never inside a
// character, keeping its extension (the last ".xyz" of up to 16 bytes) when
// the part before it can keep at least one character.
[[nodiscard]] std::string shorten_file_name(std::string_view name, std::size_t max_bytes);

// The file name offered for a download: the last part of what the server or
// the address suggested, without folder parts, control characters or
// leading dots (no hidden files, no ".."), invalid UTF-8 replaced with
// U+FFFD, shortened to `max_bytes` with its extension kept. "download" when
// nothing is left.
[[nodiscard]] std::string sanitize_download_name(std::string_view suggested,
                                                 std::size_t max_bytes = file_name_max_bytes);

// What the engine tells of a download's request: its address and the fetch
// metadata headers it was sent with, each empty when absent.
struct DownloadRequest {
  std::string_view url;
  std::string_view fetch_dest;  // Sec-Fetch-Dest
  std::string_view fetch_site;  // Sec-Fetch-Site
  std::string_view origin;      // Origin
  std::string_view referrer;    // Referer
};

// How a download began, from its request's Sec-Fetch-Dest.
enum class DownloadStart {
  main_frame,  // the top page's navigation turned into a download
  frame,       // a frame's navigation turned into a download
  unknown,     // no metadata: a link's own download (<a download>), or a plain-http load
};
[[nodiscard]] DownloadStart download_start(const DownloadRequest& request) noexcept;

// The origin of the document that asked for the request, as far as the
// engine tells it: the Referer's, else the Origin header's, else the
// address's own when Sec-Fetch-Site says the asker is of its origin. The
// engine fills these from the asking document; a page can withhold them
// (referrer policy) but not name another origin. None when nothing tells.
[[nodiscard]] std::optional<std::string> requester_origin(const DownloadRequest& request);

enum class DownloadVerdict { allow, refuse };

// Who may start a download in one webview: a document of the top page's
// origin, or one of another origin only from the user's own click in a frame
// of that origin (or on the very link), made within UserClicks::lifetime and
// not used before. A navigation is judged by who asked for it, not only by
// the address it goes to: a frame of another site sending itself, a frame in
// it, a refresh or a form to an address of the service's is refused without
// the click; one of the top page's origin passes by itself only to an
// address of that origin. One whose asker cannot be told is a frame of
// another site's.
// The top page's own load that the program or the user began (Sec-Fetch-Site
// "none") is allowed. A link's own download (<a download>, no metadata)
// names an address of its document's origin (the engine ignores the
// attribute for other origins; a blob: address carries its creator's), so
// that origin stands for the asker when no header tells. A data: address
// has none and the engine tells nothing else of it: only the user's click on
// that very link starts it, whichever frame it is in, never a click
// elsewhere. A click that lets a download through is used up. Called once
// per download, before any dialog.
[[nodiscard]] DownloadVerdict judge_download(const DownloadRequest& request, std::string_view top_url,
                                             UserClicks& clicks, UserClicks::Clock::time_point now);

}  // namespace kelo::shell
