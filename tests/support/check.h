// The C++ tests' one pass/fail counter: each check prints FAIL and what it
// was when it fails, and the program closes with "N passed, N failed".
#pragma once

#include <cstdio>
#include <string>

namespace check {

inline int passes = 0;
inline int failures = 0;

inline void expect(bool ok, const std::string& what) {
  if (ok) {
    ++passes;
  } else {
    ++failures;
    std::printf("FAIL %s\n", what.c_str());
  }
}

// The closing line; the exit status for main.
inline int finish() {
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}

} // namespace check
