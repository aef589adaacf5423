// Prints the shell's page scripts as a JSON array, in the order the manifest
// carries them, so script tests can run them outside a browser.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/core/app_manifest.h"

int main() {
  const nlohmann::json scripts = kelo::shell::standard_page_api_scripts();
  std::puts(scripts.dump().c_str());
  return 0;
}
