#include "tuner-server/device/tests/demux_test_util.h"
#include "platform/broadcast/crc.h"

#include <algorithm>
#include <cstring>

#include "tools/tsgen/broadcast.h"

namespace demux_test {

uint32_t crc32_bits(const uint8_t *data, size_t len) { return quarn::broadcast::crc32_mpeg2(data, len); }

std::vector<uint8_t> make_section(uint8_t table_id, uint16_t ext, uint8_t version, const std::vector<uint8_t> &body,
                                  uint8_t section_number, uint8_t last) {
    std::vector<uint8_t> s;
    const uint32_t section_length = 5 + (uint32_t)body.size() + 4;
    s.push_back(table_id);
    s.push_back((uint8_t)(0xB0 | ((section_length >> 8) & 0x0F)));
    s.push_back((uint8_t)section_length);
    s.push_back((uint8_t)(ext >> 8));
    s.push_back((uint8_t)ext);
    s.push_back((uint8_t)(0xC1 | ((version & 0x1F) << 1)));
    s.push_back(section_number);
    s.push_back(last);
    s.insert(s.end(), body.begin(), body.end());
    uint32_t crc = crc32_bits(s.data(), s.size());
    for (int i = 3; i >= 0; i--)
        s.push_back((uint8_t)(crc >> (8 * i)));
    return s;
}

std::vector<uint8_t> packetize(uint16_t pid, const std::vector<std::vector<uint8_t>> &sections, uint8_t &cc,
                               bool pack) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> stream;        // concatenated sections
    std::vector<size_t> starts;         // offsets where sections start
    for (const auto &s : sections) {
        starts.push_back(stream.size());
        stream.insert(stream.end(), s.begin(), s.end());
    }
    size_t pos = 0, next_start = 0;
    while (pos < stream.size()) {
        uint8_t p[188];
        memset(p, 0xFF, sizeof(p));
        p[0] = 0x47;
        p[2] = (uint8_t)pid;
        p[3] = (uint8_t)(0x10 | (cc++ & 0x0F));
        size_t h = 4;
        // A section starting within this packet's payload range sets the pointer field.
        while (next_start < starts.size() && starts[next_start] < pos)
            next_start++;
        bool pusi = next_start < starts.size() &&
                    (pack ? starts[next_start] - pos <= 182 : starts[next_start] == pos);
        p[1] = (uint8_t)((pusi ? 0x40 : 0) | ((pid >> 8) & 0x1F));
        if (pusi)
            p[h++] = (uint8_t)(starts[next_start] - pos);
        size_t room = 188 - h;
        size_t n = std::min(room, stream.size() - pos);
        if (!pack) {
            // one section per packet run: stop at the next section start after this one
            size_t cut = stream.size();
            for (size_t st : starts)
                if (st > pos) {
                    cut = st;
                    break;
                }
            n = std::min(n, cut - pos);
        }
        memcpy(p + h, stream.data() + pos, n);
        pos += n;
        out.insert(out.end(), p, p + 188);
    }
    return out;
}

std::vector<uint8_t> to_units(const std::vector<uint8_t> &packets) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 188 <= packets.size(); i += 188) {
        uint8_t ts[4] = {0, 0, (uint8_t)(i >> 8), (uint8_t)i};
        out.insert(out.end(), ts, ts + 4);
        out.insert(out.end(), packets.begin() + i, packets.begin() + i + 188);
    }
    return out;
}

const std::vector<uint8_t> &default_stream() {
    static const std::vector<uint8_t> data = [] {
        int64_t now = 1797238800;  // 2026-12-15 09:00 UTC
        quarn::tsgen::BroadcastSpec spec = quarn::tsgen::default_preset(now);
        quarn::tsgen::GenerateOptions opt;
        opt.seconds = 6;
        opt.packet_size = 192;
        opt.media = false;
        auto g = quarn::tsgen::generate_transport_stream(spec, 0, opt);
        return g.data;
    }();
    return data;
}

}  // namespace demux_test
