/*
 * Serves files of the embedded bundle on the local origin. serve_local_file parses the address,
 * maps its path to a bundle key, reads the file, takes its content type from the extension and,
 * when the manifest has a policy, sends that policy with the page's script and style hashes merged
 * in by policy_with_hashes. A bad address, a missing bundle or a missing file gives a text/plain
 * 404.
 */
#include "platform/core/local_origin.h"

#include "platform/assets/asset_provider.h"
#include "platform/core/shell.h"

namespace kelo::shell {

bool is_local_url(const url::Url& url) {
  const auto scheme = url.scheme();
  if (scheme.empty()) return false;
  if (scheme == local_scheme) return url.hostname() == local_host;
  if (scheme == "http" || scheme == "https") return url.hostname() == local_http_host;
  return false;
}

std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& script_sources,
                               const std::vector<std::string>& style_sources) {
  std::string out;
  bool saw_script = false;
  bool saw_style = false;
  std::size_t start = 0;
  // The `<=` lets the piece after the last ';' be read, or the whole policy when it has none; an
  // empty piece is skipped, so "a; ;b" becomes "a; b".
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (!directive.empty()) {
      if (!out.empty()) out += "; ";
      out += directive;
      // The name is the text up to the first space, so "script-src 'self'" gives "script-src"; a
      // directive that appears twice gets the sources added to each copy.
      const auto name = directive.substr(0, directive.find(' '));
      const std::vector<std::string>* extra = nullptr;
      if (name == "script-src") {
        extra = &script_sources;
        saw_script = true;
      } else if (name == "style-src") {
        extra = &style_sources;
        saw_style = true;
      }
      if (extra) {
        for (const auto& source : *extra) out += " " + source;
      }
    }
    start = end + 1;
  }
  auto append_directive = [&](std::string_view name, const std::vector<std::string>& sources) {
    if (sources.empty()) return;
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  };
  // A directive the policy lacks is appended only when there are sources for it.
  if (!saw_script) append_directive("script-src", script_sources);
  if (!saw_style) append_directive("style-src", style_sources);
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  // The extension is the text after the last dot anywhere in the path, compared case-sensitively;
  // a path without a dot gets application/octet-stream.
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "woff2") return "font/woff2";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt" || ext == "md") return "text/plain";
  return "application/octet-stream";
}

LocalResponse serve_local_file(const AppManifest& manifest, std::string_view url_text) {
  LocalResponse response;
  auto parsed = url::parse(url_text);
  // Only the custom scheme is served, though is_local_url also accepts http(s) on the local host
  // name.
  if (!parsed || !is_local_url(parsed.value()) || parsed.value().scheme() != local_scheme || !manifest.assets) {
    response.status = 404;
    response.content_type = "text/plain";
    return response;
  }
  std::string key(parsed.value().pathname());
  // An empty path or the root maps to the bundle's index page.
  if (key.empty() || key == "/") key = "/index.html";
  auto body = manifest.assets->read_bundled_file(key);
  if (!body) {
    response.status = 404;
    response.content_type = "text/plain";
    const std::string_view text = "not found";
    response.body.assign(text.begin(), text.end());
    return response;
  }
  response.content_type = std::string(mime_type_for(key));
  response.body = std::move(*body);
  std::vector<std::string> scripts;
  std::vector<std::string> styles;
  for (const auto& hash : manifest.assets->script_hashes_for_page(key)) {
    (hash.kind == assets::CspSourceKind::script ? scripts : styles).emplace_back(hash.source);
  }
  const auto& policy = manifest.configuration.content_security_policy;
  if (!policy.empty()) {
    response.headers.emplace_back("Content-Security-Policy", policy_with_hashes(policy, scripts, styles));
  }
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace kelo::shell
