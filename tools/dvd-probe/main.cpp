// dvd-probe: the DVD floor's program-stream pieces from the command line, one JSON line per item.
//   dvd-probe headers FILE
//   dvd-probe audio FILE --format mpa|ac3
//   dvd-probe packs --in SRC --out OUT
//   dvd-probe judge FILE [--crc-permit] [--dual-ok] [--bitrate-limit BPS]
//   dvd-probe ifo FILE                (a file that does not parse: {"error": code}, exit 2)
//   dvd-probe ifo-new --out FILE
//   dvd-probe vro STREAM [--copy OUT] [--buffer BYTES]
//                 [--ifo IN --add OUT [--as-cell] [--title T] [--channel N] [--start EPOCH]]
//   dvd-probe mux --in SRC --out OUT [--chunk BYTES]
//   dvd-probe mux-files --video ES --audio FILE... --out OUT [--time-map TMAP]
//   dvd-probe detect FILE
//   dvd-probe timemap FILE
//   dvd-probe convert FILE --out OUT [--audio mp2|ac3] [--downmix 0|1] [--dual-mono N] [--component-tag T]
//                 [--pause-bytes N] [--split-ms M] [--resume 0|1] [--chunk BYTES] [--trace]
// A failure is one line {"error", "result"} and exit status 1; a wrong command line exits 2.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dvd-probe/probe.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: dvd-probe headers FILE | audio FILE --format mpa|ac3 | packs --in SRC --out OUT |\n"
               "       judge FILE [--crc-permit] [--dual-ok] [--bitrate-limit BPS] | ifo FILE | ifo-new --out FILE |\n"
               "       vro STREAM [--copy OUT] [--buffer BYTES]\n"
               "           [--ifo IN --add OUT [--as-cell] [--title T] [--channel N] [--start EPOCH]] |\n"
               "       mux --in SRC --out OUT [--chunk BYTES] | detect FILE | timemap FILE |\n"
               "       mux-files --video ES --audio FILE... --out OUT [--time-map TMAP] |\n"
               "       convert FILE --out OUT [--audio mp2|ac3] [--downmix 0|1] [--dual-mono N] [--component-tag T]\n"
               "           [--pause-bytes N] [--split-ms M] [--resume 0|1] [--chunk BYTES] [--trace]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  int status = 2;
  if (command == "headers") status = dvd_probe::headers_command(args);
  else if (command == "audio") status = dvd_probe::audio_command(args);
  else if (command == "packs") status = dvd_probe::packs_command(args);
  else if (command == "judge") status = dvd_probe::judge_command(args);
  else if (command == "ifo") status = dvd_probe::ifo_command(args);
  else if (command == "ifo-new") status = dvd_probe::ifo_new_command(args);
  else if (command == "vro") status = dvd_probe::vro_command(args);
  else if (command == "mux") status = dvd_probe::mux_command(args);
  else if (command == "mux-files") status = dvd_probe::mux_files_command(args);
  else if (command == "detect") status = dvd_probe::detect_command(args);
  else if (command == "timemap") status = dvd_probe::timemap_command(args);
  else if (command == "convert") status = dvd_probe::convert_command(args);
  std::fflush(stdout);
  if (status == dvd_probe::kParseFailed) return 2;
  return status == 2 ? usage() : status;
}
