// bdav-probe: the BDAV writing stages from the command line, one JSON object a line on
// standard output.
//
//   bdav-probe analyse CLIP [--mode 0|1|2|3] [--collect 0|1|2] [--interval N] [--chunk N]
#include <cstdio>
#include <string>

#include "tools/bdav-probe/analyse.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "analyse") return bdav_probe_analyse(argc, argv);
  std::fprintf(stderr, "usage: bdav-probe analyse CLIP [--mode 0|1|2|3] [--collect 0|1|2] [--interval N] [--chunk N]\n");
  return 2;
}
