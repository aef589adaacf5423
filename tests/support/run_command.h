// Running a helper program (zip, minisign, sh) from a test or a benchmark and
// waiting for it to end.
#pragma once

#include <string>
#include <vector>

namespace kelo::test_support {

// Where the child's output goes; its standard input is the caller's.
enum class ChildOutput {
  discard_stdout,  // standard output to /dev/null, errors to the caller's
  discard_all,     // standard output and errors to /dev/null
};

// Runs argv[0], found on PATH, with the rest as its arguments (no shell), and
// waits for it. Its exit status, or -1 when it could not start or did not exit.
[[nodiscard]] int run_command(const std::vector<std::string>& argv, ChildOutput output = ChildOutput::discard_stdout);

}  // namespace kelo::test_support
