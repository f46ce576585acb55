// Runs a piece of a test where permission bits are enforced.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace kestrune::testing {

// Runs `body` where permission bits are enforced: directly for an ordinary account; when
// the tests run as root, with the effective ids of the account "nobody" (all threads of the
// process switch, and back afterwards). Answers what `body` answered.
inline std::string run_unprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  if (::setegid(65534) != 0 || ::seteuid(65534) != 0) return "could not switch to nobody";
  std::string out;
  try {
    out = body();
  } catch (...) {
    out = "body threw";
  }
  if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
  return out;
}

}  // namespace kestrune::testing
