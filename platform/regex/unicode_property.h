// Unicode properties for \p{...} and \P{...}: general categories, a few
// binary properties and scripts, as glib knows them. Internal to the engine.
#pragma once

#include <optional>
#include <string>

#include "platform/regex/char_set.h"

namespace kelo::regex {

// The set of `name` (a binary property or a general category) or, when
// `value` is given, of `name`=`value` (General_Category, Script,
// Script_Extensions); nothing for a name the engine does not know. Each set
// is built once per process; any thread may call this.
[[nodiscard]] std::optional<CharSet> property_set(const std::string& name, const std::optional<std::string>& value);

}  // namespace kelo::regex
