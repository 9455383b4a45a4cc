#include "tuner-server/device/live/tests/ts_units.h"

#include <algorithm>

namespace live_test {

namespace {

Bytes finish(uint8_t table_id, uint16_t ext, Bytes body) {
    const uint16_t len = uint16_t(5 + body.size() + 4);
    Bytes s = {table_id, uint8_t(0xB0 | (len >> 8)), uint8_t(len), uint8_t(ext >> 8), uint8_t(ext), 0xC1, 0, 0};
    append(s, body);
    append(s, {0x12, 0x34, 0x56, 0x78});
    return s;
}

void stamp(uint8_t* u, uint32_t ts) {
    u[0] = uint8_t(ts >> 24);
    u[1] = uint8_t(ts >> 16);
    u[2] = uint8_t(ts >> 8);
    u[3] = uint8_t(ts);
}

}  // namespace

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes pat_section(uint16_t program, uint16_t pmt_pid) {
    return finish(0x00, 0x7FE1, {0x00, 0x00, 0xE0, 0x10, uint8_t(program >> 8), uint8_t(program),
                                 uint8_t(0xE0 | (pmt_pid >> 8)), uint8_t(pmt_pid)});
}

Bytes pmt_section(uint16_t program, uint16_t pcr_pid, uint16_t video_pid, uint16_t audio_pid) {
    return finish(0x02, program,
                  {uint8_t(0xE0 | (pcr_pid >> 8)), uint8_t(pcr_pid), 0xF0, 0x00,
                   0x02, uint8_t(0xE0 | (video_pid >> 8)), uint8_t(video_pid), 0xF0, 0x03, 0x52, 0x01, 0x00,
                   0x0F, uint8_t(0xE0 | (audio_pid >> 8)), uint8_t(audio_pid), 0xF0, 0x03, 0x52, 0x01, 0x10});
}

Bytes section_units(uint16_t pid, const Bytes& section, uint32_t ts) {
    Bytes out;
    Bytes payload = {0x00};  // pointer_field
    append(payload, section);
    uint8_t cc = 0;
    for (size_t at = 0; at < payload.size(); at += 184, ++ts) {
        Bytes u(kUnit, 0xFF);
        stamp(u.data(), ts);
        u[4] = 0x47;
        u[5] = uint8_t((at == 0 ? 0x40 : 0x00) | (pid >> 8));
        u[6] = uint8_t(pid);
        u[7] = uint8_t(0x10 | (cc++ & 0x0F));
        std::copy_n(payload.begin() + long(at), std::min<size_t>(184, payload.size() - at), u.begin() + 8);
        append(out, u);
    }
    return out;
}

Bytes filler_unit(uint16_t pid, uint32_t ts) {
    Bytes u(kUnit, 0xAA);
    stamp(u.data(), ts);
    u[4] = 0x47;
    u[5] = uint8_t(pid >> 8);
    u[6] = uint8_t(pid);
    u[7] = 0x10;
    return u;
}

Bytes pcr_unit(uint16_t pid, uint32_t pcr32, uint32_t ts) {
    Bytes u(kUnit, 0xFF);
    stamp(u.data(), ts);
    u[4] = 0x47;
    u[5] = uint8_t(pid >> 8);
    u[6] = uint8_t(pid);
    u[7] = 0x20;
    u[8] = 183;
    u[9] = 0x10;
    u[10] = uint8_t(pcr32 >> 24);
    u[11] = uint8_t(pcr32 >> 16);
    u[12] = uint8_t(pcr32 >> 8);
    u[13] = uint8_t(pcr32);
    u[14] = 0x7E;
    u[15] = 0x00;
    return u;
}

Bytes pes_unit(uint16_t pid, uint32_t pts32, uint32_t ts) {
    const uint64_t pts = uint64_t(pts32) << 1;
    Bytes u(kUnit, 0xFF);
    stamp(u.data(), ts);
    u[4] = 0x47;
    u[5] = uint8_t(0x40 | (pid >> 8));
    u[6] = uint8_t(pid);
    u[7] = 0x10;
    const Bytes h = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5, uint8_t(0x21 | ((pts >> 29) & 0x0E)),
                     uint8_t(pts >> 22), uint8_t(((pts >> 14) & 0xFE) | 1), uint8_t(pts >> 7),
                     uint8_t(((pts << 1) & 0xFE) | 1)};
    std::copy(h.begin(), h.end(), u.begin() + 8);
    return u;
}

uint16_t unit_pid(const uint8_t* u) { return uint16_t((u[5] & 0x1F) << 8 | u[6]); }
uint32_t unit_timestamp(const uint8_t* u) {
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}

}  // namespace live_test
