#include "tuner-server/entry/start_options.h"

#include <getopt.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


start_options_t g_options;

namespace {

// Defaults in place before anything reads the options.
struct DefaultsAtLoad {
  DefaultsAtLoad() { start_options_reset(); }
} g_defaults_at_load;

const char kMakerLine[] = "    Quarn tuner server";

void print_usage() {
  std::printf(
      "\n   usage: corvane [options]\n"
      "    Options are as follows:\n"
      "      -c, --channel=N      select initial channel no.\n"
      "      -i, --input=WORD     select initial input source\n"
      "      -s, --start=WORD     select cause of start\n"
      "      -f, --fwup=WORD      select result of firmware update\n"
      "      -r, --rootfs=WORD    set rootfs type\n"
      "      -a, --android        running as android service (for only Android)\n"
      "      -d, --daemon         running as daemon\n"
      "      -q, --nopqc          disable pqc adjust\n"
      "      -v, --version        display version info\n"
      "      -?, --help           display this help\n"
      "\n    Default options are as follows:\n"
      "      --tuner=3WAVE --board=ES3 --panel=AUO --input=TR\n"
      "%s\n",
      kMakerLine);
}

struct Word {
  const char* word;
  int32_t value;
};

// The value of word in table, or fallback when it is not there.
int32_t lookup(const Word* table, size_t n, const char* word, int32_t fallback) {
  for (size_t i = 0; i < n; ++i)
    if (std::strcmp(table[i].word, word) == 0) return table[i].value;
  return fallback;
}

const char* skip_blanks(const char* p) {
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace

// The device layer's version text, installed by the start-up (the device layer stands above
// the start options).
static void (*g_version_source)(char* text, uint32_t* length) = nullptr;

extern "C" void start_options_set_version_source(void (*version)(char* text, uint32_t* length)) {
  g_version_source = version;
}

static void print_version() {
  char version[128] = "";
  uint32_t len = 0;
  if (g_version_source) g_version_source(version, &len);
  std::printf("%s\n%s\n", version, kMakerLine);
}

extern "C" void start_options_reset(void) {
  std::memset(&g_options, 0, sizeof g_options);
  g_options.fwup = 2;
  g_options.hastuner = 1;
  g_options.kq730w = 1;
  std::strcpy(g_options.ifname, "lo0");
}

extern "C" int start_options_parse(int argc, char** argv) {
  static const Word kInputs[] = {{"TR", 1},     {"BS", 2},     {"CS", 3},     {"ATV", 4},
                                 {"LINE1", 129}, {"LINE2", 130}, {"LINE3", 134}, {"PC", 131},
                                 {"HDMI1", 132}, {"HDMI2", 133}};
  static const Word kStarts[] = {{"NORMAL", 1}, {"DOWNLOAD", 2}, {"EPG", 4},      {"ONTIMER", 8},
                                 {"FWUP", 16},  {"FWUPSM", 32},  {"FWUPDONE", 64}};
  static const Word kFwups[] = {{"SUCCESS", 0}, {"FAIL", 1}};
  static const Word kRootfs[] = {{"FLASH", 1}, {"NAND", 1}};
  enum { kHasTuner = 1000 };
  static const struct option kLong[] = {
      {"channel", required_argument, nullptr, 'c'}, {"input", required_argument, nullptr, 'i'},
      {"start", required_argument, nullptr, 's'},   {"fwup", required_argument, nullptr, 'f'},
      {"rootfs", required_argument, nullptr, 'r'},  {"android", no_argument, nullptr, 'a'},
      {"daemon", no_argument, nullptr, 'd'},        {"nopqc", no_argument, nullptr, 'q'},
      {"procnum", required_argument, nullptr, 'p'}, {"hastuner", required_argument, nullptr, kHasTuner},
      {"kq730w", required_argument, nullptr, 'w'},  {"ifname", required_argument, nullptr, 'I'},
      {"version", no_argument, nullptr, 'v'},       {"help", no_argument, nullptr, '?'},
      {nullptr, 0, nullptr, 0}};
  optind = 0;  // a fresh scan (GNU getopt re-initialises on 0)
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "l:c:i:w:h:s:f:p:L:r:P:S:T:I:adpqv?", kLong, nullptr)) !=
         -1) {
    switch (c) {
      case 'c':
        g_options.channel = std::atoi(optarg);
        if (g_options.channel < 0) g_options.channel = 0;
        break;
      case 'i':
        g_options.input = lookup(kInputs, std::size(kInputs), skip_blanks(optarg), g_options.input);
        break;
      case 's':
        g_options.start = lookup(kStarts, std::size(kStarts), skip_blanks(optarg), 0);
        break;
      case 'f':
        g_options.fwup = lookup(kFwups, std::size(kFwups), skip_blanks(optarg), 2);
        break;
      case 'r':
        g_options.rootfs = lookup(kRootfs, std::size(kRootfs), skip_blanks(optarg), 0);
        break;
      case 'a':
        break;
      case 'd':
        g_options.daemon = 1;
        break;
      case 'q':
        g_options.nopqc = 1;
        break;
      case 'p':
        g_options.procnum = optarg ? std::atoi(optarg) : 0;
        break;
      case kHasTuner:
        g_options.hastuner = std::atoi(optarg);
        break;
      case 'w':
        g_options.kq730w = std::atoi(optarg);
        break;
      case 'I':
        std::memset(g_options.ifname, 0, sizeof g_options.ifname);
        std::strncpy(g_options.ifname, skip_blanks(optarg), sizeof g_options.ifname - 1);
        break;
      case 'v':
        print_version();
        return START_OPTIONS_EXIT;
      case '?':
        if (optopt && optopt != '?') std::printf("Unknown parameter -%c\n", optopt);
        print_usage();
        return START_OPTIONS_EXIT;
      default:  // declared letters that take an argument but mean nothing here
        std::printf("Unknown parameter -%c\n", c);
        print_usage();
        return START_OPTIONS_EXIT;
    }
  }
  return START_OPTIONS_RUN;
}

extern "C" int str2unsigned(const char* text, uint32_t* out) {
  if (!text || !out) return -1;
  const char* p = text;
  int base = 10;
  if (p[0] == '0' && p[1] == 'x') {
    base = 16;
    p += 2;
  }
  if (!std::isxdigit(static_cast<unsigned char>(*p)) || (base == 10 && !std::isdigit(static_cast<unsigned char>(*p))))
    return -1;
  char* end = nullptr;
  unsigned long v = std::strtoul(p, &end, base);
  if (end == p) return -1;
  *out = static_cast<uint32_t>(v);
  return 0;
}

extern "C" int reflect_logsettings_with(const char* text, uint32_t length,
                                        void (*set_level)(uint8_t, uint8_t)) {
  if (!text || !set_level) return 0;
  std::string list(text, strnlen(text, length < 255 ? length : 255));
  int applied = 0;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t semi = list.find(';', pos);
    std::string piece = list.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    size_t colon = piece.find(':');
    if (colon == std::string::npos) break;
    uint32_t module = 0, level = 0;
    std::string left = piece.substr(0, colon);
    std::string right = piece.substr(colon + 1);
    if (str2unsigned(skip_blanks(left.c_str()), &module) != 0) break;
    if (str2unsigned(skip_blanks(right.c_str()), &level) != 0) break;
    set_level(static_cast<uint8_t>(module), static_cast<uint8_t>(level));
    ++applied;
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  return applied;
}
