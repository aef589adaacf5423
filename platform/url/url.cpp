#include "platform/url/url.h"

namespace kelo::url {

std::string Url::host() const {
  std::string out = host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::string_view Url::search() const noexcept {
  if (!has_query_ || query_.empty()) return {};
  return std::string_view(href_).substr(query_start_, query_.size() + 1);
}

std::string_view Url::hash() const noexcept {
  if (!has_fragment_ || fragment_.empty()) return {};
  return std::string_view(href_).substr(fragment_start_, fragment_.size() + 1);
}

std::optional<std::string_view> Url::query() const noexcept {
  if (!has_query_) return std::nullopt;
  return std::string_view(query_);
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(fragment_);
}

std::string Url::origin() const { return "null"; }

void Url::refresh() {}

std::optional<std::uint16_t> default_port_of_scheme(std::string_view) noexcept { return std::nullopt; }
bool is_special_scheme(std::string_view) noexcept { return false; }
void set_username(Url&, std::string_view) {}
void set_password(Url&, std::string_view) {}

kelo::Result<Url, ParseError> parse(std::string_view, const Url*) { return kelo::unexpected(ParseError::failure); }
kelo::Result<void, ParseError> parse_with_state_override(std::string_view, Url&, StateOverride) {
  return kelo::unexpected(ParseError::failure);
}

}  // namespace kelo::url
