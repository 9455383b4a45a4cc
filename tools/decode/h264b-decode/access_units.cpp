/*
 * Collects the start codes in one pass, then walks them in order and closes a span where a new
 * unit opens after a slice. Spans are offsets into the caller's buffer and run back to back from
 * the first start code to the end. With no start code, all of a non-empty input becomes one span.
 */
#include "tools/decode/h264b-decode/access_units.h"

namespace h264b_tools {

std::vector<Span> split_access_units(const uint8_t* data, std::size_t length) {
  // Start-code positions (the first zero of 00 00 01) and the header byte behind each.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      std::size_t s = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
      starts.push_back(s);
      i += 2;
    }
  }
  std::vector<Span> units;
  std::size_t unitStart = starts.empty() ? 0 : starts[0];
  bool sawSlice = false;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    // In 00 00 01 the third byte is 1, so the header is at +3; with a leading zero it is at +4.
    std::size_t header = starts[k] + (data[starts[k] + 2] == 1 ? 3 : 4);
    if (header >= length) break;
    const int type = data[header] & 0x1f;
    bool begins = false;
    if (type == 9 || type == 7 || type == 8 || type == 6) {
      begins = sawSlice;
    } else if (type == 1 || type == 5) {
      const bool firstMb = header + 1 < length && (data[header + 1] & 0x80);
      begins = sawSlice && firstMb;
    }
    if (begins && starts[k] > unitStart) {
      units.push_back({unitStart, starts[k] - unitStart});
      unitStart = starts[k];
      sawSlice = false;
    }
    if (type == 1 || type == 5) sawSlice = true;
  }
  if (length > unitStart) units.push_back({unitStart, length - unitStart});
  return units;
}

}  // namespace h264b_tools
