// receiver-probe: the receiver library's parsers from the command line.
//   receiver-probe pes FILE.ts --pid PID        one JSON line per reassembled PES packet:
//       {"stream_id","length","pts","dts","payload","valid"} (pts/dts null when absent)
//   receiver-probe sections FILE.ts --pid PID   {"table_id","length","valid"} per section
//   receiver-probe date HEX5...                 each MJD + BCD value as "YYYY-MM-DD hh:mm:ss w"
//                                               (one line per value; exit 1 if any is undefined)
//                                               (w: 1 Monday ... 7 Sunday)
//   receiver-probe channel HZ                   the terrestrial channel index, or -1
//   receiver-probe tables FILE.ts               one JSON line per distinct valid PSI/SI section
//                                               (tools/receiver-probe/tables.h)
//   receiver-probe text HEX [--sjis]            the 8-unit coded text decoded by the library's
//                                               SI text decoder: UTF-16 printed as UTF-8, or
//                                               the Shift_JIS bytes as hex
//   receiver-probe watch FILE.ts --type T[,T...] [--key K] [--pid P] [--seconds N]
//                                               one JSON line per section event of a section
//                                               server over the file (tools/receiver-probe/watch.h)
//   receiver-probe servicescan (--file FILE.ts | --url URL) --type 0|2|3 [--seconds N] [--board]
//                                               the service scanner's progress and channels
//                                               (tools/receiver-probe/servicescan.h)
//   receiver-probe scan --map channels.json --waves MASK [--search]
//   receiver-probe programs --map channels.json --service SID
//                                               the receiver's channel and programme scanners
//                                               over a tsgen broadcast (tools/receiver-probe/scanners.h)
//   receiver-probe core (--url URL | --file FILE) --service SID [--seconds N]
//                                               a channel selection through the core
//                                               components (tools/receiver-probe/core_mode.h)
//   receiver-probe platform (--url URL | --file FILE) --type 258 --service SID [--seconds N]
//                                               the receiver platform adapter over a test
//                                               transport: notes, decoder PIDs, PAT and PMT
//                                               counts (tools/receiver-probe/platform.h)
// PID and HZ are decimal or 0x-prefixed hexadecimal. Exit status 0, 1 when the input cannot
// be read or the value is undefined, 2 for a wrong command line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/broadcast/psisi_char_decoder.h"
#include "platform/broadcast/special_char.h"
#include "tools/receiver-probe/core_mode.h"
#include "tools/receiver-probe/download.h"
#include "tools/receiver-probe/engine_mode.h"
#include "tools/receiver-probe/guide.h"
#include "tools/receiver-probe/platform.h"
#include "tools/receiver-probe/scanners.h"
#include "tools/receiver-probe/servicescan.h"
#include "tools/receiver-probe/si_text.h"
#include "tools/receiver-probe/tables.h"
#include "tools/receiver-probe/ts_reader.h"
#include "tools/receiver-probe/vantor_modes.h"
#include "tools/receiver-probe/watch.h"
#include "tv-app/receiver/runtime/frequency_tr.h"
#include "tv-app/receiver/runtime/pes_packet.h"
#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/runtime/udate.h"

namespace {

using quarn::receiver_probe::Bytes;

int usage() {
  std::fprintf(stderr,
               "usage: receiver-probe pes FILE.ts --pid PID\n"
               "       receiver-probe sections FILE.ts --pid PID\n"
               "       receiver-probe date HEX5...\n"
               "       receiver-probe channel HZ\n"
               "       receiver-probe tables FILE.ts\n"
               "       receiver-probe text HEX [--sjis]\n"
               "       receiver-probe watch FILE.ts --type T[,T...] [--key K] [--pid P] [--seconds N]\n"
               "       receiver-probe servicescan --file FILE.ts --type 0|2|3 [--seconds N]\n"
               "       receiver-probe scan --map channels.json --waves MASK [--search]\n"
               "       receiver-probe programs --map channels.json --service SID\n"
               "       receiver-probe core (--url URL | --file FILE) --service SID [--seconds N]\n"
               "       receiver-probe guide --file FILE.ts --service SID [--other] [--type 0|2|3]\n"
               "       receiver-probe download --file FILE.ts --type 0|2|3 [--area CODE] [--collect] --out DIR\n"
               "       receiver-probe platform (--url URL | --file FILE) --type 258 --service SID [--seconds N]\n"
               "       receiver-probe live (--url URL | --map channels.json) --wave terrestrial|bs|cs --service SID"
               " [--seconds N]\n"
               "       receiver-probe channelscan --map channels.json --type 0|2|3 [--area CODE]\n"
               "       receiver-probe epgscan --map channels.json --seconds N\n"
               "       receiver-probe engine (--url URL | --map channels.json) --type 258|259 --service SID"
               " [--content ID] [--swap] [--seconds N]\n");
  return 2;
}

bool parse_number(const char* text, uint64_t max, uint64_t* out) {
  if (!text || !*text || *text == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

bool parse_pid(int argc, char** argv, uint16_t* pid) {
  uint64_t v = 0;
  if (argc != 5 || std::strcmp(argv[3], "--pid") != 0 || !parse_number(argv[4], 0x1FFF, &v)) return false;
  *pid = static_cast<uint16_t>(v);
  return true;
}

void print_stamp(const char* name, int32_t rc, uint64_t value) {
  if (rc == 0) {
    std::printf("\"%s\":%" PRIu64, name, value);
  } else {
    std::printf("\"%s\":null", name);
  }
}

void print_pes(const Bytes& unit) {
  const auto n = static_cast<uint32_t>(unit.size());
  uint8_t stream_id = 0;
  uint32_t length = 0, payload_size = 0;
  uint64_t pts = 0, dts = 0;
  const uint8_t* payload = nullptr;
  int32_t verdict = -1;
  PES_checkValidity(unit.data(), n, &verdict);
  const bool readable = PES_getStreamId(unit.data(), n, &stream_id) == 0;
  PES_getPacketLength(unit.data(), n, &length);
  const int32_t pts_rc = PES_getPTS(unit.data(), n, &pts);
  const int32_t dts_rc = PES_getDTS(unit.data(), n, &dts);
  if (PES_getPayload(unit.data(), n, &payload, &payload_size) != 0) payload_size = 0;
  if (readable) {
    std::printf("{\"stream_id\":%u,\"length\":%u,", stream_id, length);
  } else {
    std::printf("{\"stream_id\":null,\"length\":null,");
  }
  print_stamp("pts", pts_rc, pts);
  std::printf(",");
  print_stamp("dts", dts_rc, dts);
  std::printf(",\"payload\":%u,\"valid\":%s}\n", payload_size, verdict == 0 ? "true" : "false");
}

void print_section(const Bytes& section) {
  const auto n = static_cast<uint32_t>(section.size());
  uint8_t table_id = 0;
  int32_t verdict = -1;
  PrivateSection_getTableId(section.data(), n, &table_id);
  PrivateSection_checkValidity(section.data(), n, &verdict);
  std::printf("{\"table_id\":%u,\"length\":%u,\"valid\":%s}\n", table_id, n, verdict == 0 ? "true" : "false");
}

int date_command(const char* hex) {
  if (std::strlen(hex) != 10) return usage();
  uint8_t bytes[5];
  for (int i = 0; i < 5; ++i) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
    char* end = nullptr;
    const long v = std::strtol(pair, &end, 16);
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      return usage();
    bytes[i] = static_cast<uint8_t>(v);
  }
  int y = 0, mo = 0, d = 0, wd = 0, h = 0, mi = 0, s = 0;
  if (MJD_BCD_getDateTime(bytes, &y, &mo, &d, &wd, &h, &mi, &s) != 0) {
    std::printf("undefined\n");
    return 1;
  }
  std::printf("%04d-%02d-%02d %02d:%02d:%02d %d\n", y, mo, d, h, mi, s, wd);
  return 0;
}

// HEX (an even number of hex digits, possibly none) decoded through CPsiSiCharDecoder.
int text_command(const char* hex, bool sjis) {
  const size_t digits = std::strlen(hex);
  if (digits % 2 != 0) return usage();
  Bytes in;
  for (size_t i = 0; i < digits; i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
      return usage();
    }
    const char pair[3] = {hex[i], hex[i + 1], '\0'};
    in.push_back(static_cast<uint8_t>(std::strtol(pair, nullptr, 16)));
  }
  std::string decoded;
  const uint32_t parsed = sjis ? quarn::receiver_probe::si_text_sjis(in.data(), in.size(), &decoded)
                               : quarn::receiver_probe::si_text_utf8(in.data(), in.size(), &decoded);
  if ((parsed & 0x80000000u) != 0) return 1;
  std::string text;
  if (sjis) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const unsigned char c : decoded) {
      text += kHex[c >> 4];
      text += kHex[c & 0x0F];
    }
  } else {
    text = decoded;
  }
  std::printf("%s\n", text.c_str());
  return parsed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "watch") return quarn::receiver_probe::watch_command(argc - 1, argv + 1);
  if (command == "servicescan") return quarn::receiver_probe::servicescan_command(argc - 1, argv + 1);
  if (command == "scan") return quarn::receiver_probe::scan_command(argc - 1, argv + 1);
  if (command == "programs") return quarn::receiver_probe::programs_command(argc - 1, argv + 1);
  if (command == "core") return quarn::receiver_probe::core_command(argc - 1, argv + 1);
  if (command == "guide") return quarn::receiver_probe::guide_command(argc - 1, argv + 1);
  if (command == "live") return quarn::receiver_probe::live_command(argc - 1, argv + 1);
  if (command == "engine") return quarn::receiver_probe::engine_command(argc - 1, argv + 1);
  if (command == "channelscan") return quarn::receiver_probe::channelscan_command(argc - 1, argv + 1);
  if (command == "epgscan") return quarn::receiver_probe::epgscan_command(argc - 1, argv + 1);
  if (command == "download") return quarn::receiver_probe::download_command(argc - 1, argv + 1);
  if (command == "platform") return quarn::receiver_probe::platform_command(argc - 1, argv + 1);
  if (command == "pes" || command == "sections") {
    uint16_t pid = 0;
    if (!parse_pid(argc, argv, &pid)) return usage();
    const bool ok = command == "pes" ? quarn::receiver_probe::read_pes(argv[2], pid, print_pes)
                                     : quarn::receiver_probe::read_sections(argv[2], pid, print_section);
    if (!ok) {
      std::fprintf(stderr, "receiver-probe: cannot read transport packets from %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (command == "text") {
    if (argc == 4 && std::strcmp(argv[3], "--sjis") == 0) return text_command(argv[2], true);
    if (argc != 3) return usage();
    return text_command(argv[2], false);
  }
  if (command == "date") {
    // Several values in one start: each start loads every library of the program.
    int status = 0;
    for (int i = 2; i < argc; ++i) {
      const int one = date_command(argv[i]);
      if (one == 2) return one;
      status = std::max(status, one);
    }
    return status;
  }
  if (argc != 3) return usage();
  if (command == "tables") return quarn::receiver_probe::tables_command(argv[2]);
  if (command == "channel") {
    uint64_t hz = 0;
    if (!parse_number(argv[2], 0xFFFFFFFFu, &hz)) return usage();
    std::printf("%d\n", static_cast<int32_t>(getChannelNumber(static_cast<uint32_t>(hz))));
    return 0;
  }
  return usage();
}
