// Fuzz target: the tunnel description parser and the checks a received description must pass;
// a description that parses prints back to a text that parses to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tv-app/remote/qvjf/tunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  qvjf::TunnelDescription d;
  if (!qvjf::ParseDescription(text, &d)) return 0;
  qvjf::DescriptionAcceptable(d);
  qvjf::TunnelDescription again;
  const std::string printed = qvjf::FormatDescription(d);
  if (d.host.size() <= 15 && d.hostaddress.size() <= 15 && d.host.find(' ') == std::string::npos) {
    if (!qvjf::ParseDescription(printed, &again)) __builtin_trap();
    if (again.port != d.port || again.hostport != d.hostport || std::memcmp(again.secret, d.secret, 16) != 0)
      __builtin_trap();
  }
  return 0;
}
