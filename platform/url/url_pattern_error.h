// The error of every URL Pattern operation (the standard's TypeError).
#pragma once

#include <string>

namespace kelo::url {

struct UrlPatternError {
  std::string message;
};

}  // namespace kelo::url
