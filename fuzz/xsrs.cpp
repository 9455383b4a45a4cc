// Fuzz target: the record-schedule readers of the network tuner's control point on one text,
// and the writer on what the create reader gives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tv-app/network-tuner/item_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<BzRecordSchedule> list;
  XsrsItemParser::getRecordSchedules(text.c_str(), list);
  DMXParam::DmsReservation records[2];
  std::memset(records, 0, sizeof records);
  XsrsItemParser::getReservation(text.c_str(), records, 2);
  for (const auto& r : records) {
    if (r.object_id[sizeof r.object_id - 1] || r.title[sizeof r.title - 1] || r.label[sizeof r.label - 1])
      __builtin_trap();
    std::string out;
    XsrsItemParser::makeElements(&r, out);
  }
  ItemParser::toTime(text.c_str());
  ItemParser::toSeconds(text.c_str());
  ItemParser::isDayString(text.c_str());
  return 0;
}
