/*
 * Rebuilds PES units or sections of one PID from a transport-stream file. for_each_payload loads
 * the file, finds the packet spacing and hands on the payloads in file order; the two readers
 * gather them in a buffer. Their open flag stays false until a unit start is seen and is reset
 * after a lost packet, so no unit begins in the middle.
 */
#include "tools/receiver-probe/ts_reader.h"

#include "platform/foundation/paths.h"


namespace quarn::receiver_probe {
namespace {

constexpr size_t kPacket = 188;

// data points into the file buffer of for_each_payload and is valid only during the callback.
struct Payload {
  bool unit_start = false;
  bool discontinuity = false;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Calls `each` with the payload of every packet of `pid`, in file order.
bool for_each_payload(const std::string& path, uint16_t pid, const std::function<void(const Payload&)>& each) {
  Bytes file;
  if (!quarn::paths::read_file(path, file)) return false;
  // 188-byte packets, or 192 with a timestamp in front: the stride whose sync bytes line up.
  size_t stride = 0, first = 0;
  for (size_t s : {kPacket, size_t{192}}) {
    const size_t off = s - kPacket;
    // Two sync bytes must line up: at 0 and 188 for plain packets, at 4 and 196 for timestamped
    // ones.
    if (file.size() >= off + 2 * s && file[off] == 0x47 && file[off + s] == 0x47) {
      stride = s;
      first = off;
      break;
    }
  }
  if (stride == 0) return false;
  int last_cc = -1;
  for (size_t at = first; at + kPacket <= file.size(); at += stride) {
    const uint8_t* p = &file[at];
    if (p[0] != 0x47) continue;
    if ((static_cast<uint16_t>(p[1] & 0x1F) << 8 | p[2]) != pid) continue;
    if (p[1] & 0x80) continue;  // transport_error_indicator
    const uint8_t control = (p[3] >> 4) & 0x3;
    if (!(control & 0x1)) continue;  // no payload
    size_t offset = 4;
    // Skips the adaptation field and its length byte: a length of 7 puts the payload at 4 + 1 + 7
    // = 12.
    if (control & 0x2) offset += 1u + p[4];
    if (offset >= kPacket) continue;
    const int cc = p[3] & 0x0F;
    Payload pl;
    // The counter has four bits, so 15 is followed by 0; 15 followed by 2 is a loss.
    pl.discontinuity = last_cc >= 0 && cc != ((last_cc + 1) & 0x0F) && cc != last_cc;
    if (cc == last_cc && last_cc >= 0) continue;  // a duplicate packet
    last_cc = cc;
    pl.unit_start = (p[1] & 0x40) != 0;
    pl.data = p + offset;
    pl.size = kPacket - offset;
    each(pl);
  }
  return true;
}

}  // namespace

bool read_pes(const std::string& path, uint16_t pid, const Sink& sink) {
  Bytes unit;
  bool open = false;
  const bool ok = for_each_payload(path, pid, [&](const Payload& pl) {
    if (pl.discontinuity) {
      unit.clear();  // a packet was lost: the unit is incomplete
      open = false;
    }
    if (pl.unit_start) {
      // A unit ends where the next one starts, so the last is emitted after the loop.
      if (open) sink(unit);
      unit.assign(pl.data, pl.data + pl.size);
      open = true;
    } else if (open) {
      unit.insert(unit.end(), pl.data, pl.data + pl.size);
    }
  });
  if (ok && open) sink(unit);
  return ok;
}

bool read_sections(const std::string& path, uint16_t pid, const Sink& sink) {
  Bytes buffer;
  bool open = false;
  // Emits every complete section at the front of the buffer; stuffing (0xFF) ends the packet's
  // sections.
  auto drain = [&] {
    while (buffer.size() >= 3) {
      if (buffer[0] == 0xFF) {
        buffer.clear();
        open = false;
        return;
      }
      const size_t total = (static_cast<size_t>(buffer[1] & 0x0F) << 8 | buffer[2]) + 3;
      // The section is incomplete; it waits for the next payload.
      if (buffer.size() < total) return;
      sink(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total)));
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total));
    }
  };
  return for_each_payload(path, pid, [&](const Payload& pl) {
    if (pl.discontinuity) {
      buffer.clear();
      open = false;
    }
    if (pl.unit_start) {
      // The first byte counts the bytes that still finish the previous section: with 5, bytes 1 to
      // 5 are appended to it and the new section starts at byte 6.
      const size_t pointer = pl.data[0];
      if (1 + pointer > pl.size) {
        buffer.clear();
        open = false;
        return;
      }
      if (open) {
        buffer.insert(buffer.end(), pl.data + 1, pl.data + 1 + pointer);
        drain();
      }
      buffer.assign(pl.data + 1 + pointer, pl.data + pl.size);
      open = true;
      drain();
    } else if (open) {
      buffer.insert(buffer.end(), pl.data, pl.data + pl.size);
      drain();
    }
  });
}

}  // namespace quarn::receiver_probe
