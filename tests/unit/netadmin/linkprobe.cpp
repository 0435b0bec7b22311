// Runs the link functions in a process of its own, so that the test can give
// it the twin's PHY model as a preload library:
//   linkprobe get        prints GetNWLinkInfo(0)
//   linkprobe set MODE   prints ResetNWInterface(0, MODE)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netadmin.h"

void PrintLogMsg(int, const char *pszText) { std::fprintf(stderr, "log: %s\n", pszText); }

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "get") == 0) {
    std::printf("%d\n", GetNWLinkInfo(0));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "set") == 0) {
    std::printf("%d\n", ResetNWInterface(0, std::atoi(argv[2])));
    return 0;
  }
  std::fprintf(stderr, "usage: linkprobe get | set MODE\n");
  return 2;
}
