// These tests write /etc and start the helper script: they refuse to run
// anywhere but inside the twin's sandbox.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
struct tstSandboxGuard {
  tstSandboxGuard() {
    const char *psz = std::getenv("ZEB_TWIN");
    if (psz == nullptr || std::strcmp(psz, "1") != 0) {
      std::fprintf(stderr, "refusing to run outside the twin sandbox (sim/sandbox/run-in-sandbox)\n");
      std::exit(2);
    }
  }
} stGuard;
} // namespace
