// Writes or reads one key of a user-defaults domain (under QUARN_HOME when set), as a user sets
// the suite's settings that have no pane:
//   defaults-write DOMAIN KEY --string|--bool|--int VALUE
//   defaults-write --read DOMAIN KEY     prints the value (a string as it stands, anything else
//                                        as JSON); exit 1 when absent
// --bool takes true/false, yes/no or 1/0. Exit 2 on a wrong command line, 1 when the domain
// cannot be written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value_json.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: defaults-write DOMAIN KEY --string|--bool|--int VALUE\n"
               "       defaults-write --read DOMAIN KEY\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--read") == 0) {
    quarn::UserDefaults defaults(argv[2]);
    const quarn::Value v = defaults.object(argv[3]);
    if (v.is_null()) return 1;
    std::printf("%s\n", v.is_string() ? v.string()->c_str() : quarn::to_json(v).c_str());
    return 0;
  }
  if (argc != 5) return usage();
  const std::string kind = argv[3];
  const std::string text = argv[4];
  quarn::Value value;
  if (kind == "--string") {
    value = quarn::Value(text);
  } else if (kind == "--bool") {
    if (text == "true" || text == "yes" || text == "1")
      value = quarn::Value(true);
    else if (text == "false" || text == "no" || text == "0")
      value = quarn::Value(false);
    else
      return usage();
  } else if (kind == "--int") {
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end) return usage();
    value = quarn::Value(int64_t(n));
  } else {
    return usage();
  }
  quarn::UserDefaults defaults(argv[1]);
  defaults.set(argv[2], value);
  if (!defaults.synchronize()) {
    std::fprintf(stderr, "defaults-write: the domain %s could not be written\n", argv[1]);
    return 1;
  }
  return 0;
}
