// bundle_assets: packs a folder into constant C++ tables.
//
//   bundle_assets <folder> <output.cpp> [--function NAME] [--global-script KEY] [--page KEY]...
//
// Writes the output only when it is complete; exit status 0 on success, 1 on
// any failure (reported on standard error), 2 on bad arguments.
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/bundle_assets/bundle_builder.h"

namespace {

int usage() {
  std::cerr << "usage: bundle_assets <folder> <output.cpp> [--function NAME] "
               "[--global-script KEY] [--page KEY]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::vector<std::string_view> positional;
  kelo::tools::BundleOptions options;
  bool pages_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--function" || a == "--global-script" || a == "--page") {
      if (i + 1 >= args.size()) return usage();
      const std::string value(args[++i]);
      if (a == "--function") {
        options.function_name = value;
      } else if (a == "--global-script") {
        options.global_script_key = value;
      } else {
        if (!pages_given) options.page_keys.clear();
        pages_given = true;
        options.page_keys.push_back(value);
      }
    } else if (a.starts_with("--")) {
      return usage();
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return usage();
  if (sodium_init() < 0) {
    std::cerr << "bundle_assets: libsodium could not start\n";
    return 1;
  }

  const std::filesystem::path input(positional[0]);
  const std::filesystem::path output(positional[1]);
  auto files = kelo::tools::read_bundle_dir(input);
  if (!files) {
    std::cerr << "bundle_assets: " << files.error() << "\n";
    return 1;
  }
  auto source = kelo::tools::generate_bundle_source(*files, options);
  if (!source) {
    std::cerr << "bundle_assets: " << input.string() << ": " << source.error() << "\n";
    return 1;
  }

  // Write beside the target and rename, so a failed run leaves no half file.
  std::filesystem::path temp = output;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << *source;
    out.close();
    if (!out) {
      std::cerr << "bundle_assets: " << temp.string() << ": cannot write\n";
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, output, ec);
  if (ec) {
    std::cerr << "bundle_assets: " << output.string() << ": " << ec.message() << "\n";
    std::filesystem::remove(temp, ec);
    return 1;
  }
  return 0;
}
