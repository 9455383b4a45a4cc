#include "tuner-server/broadcast/section/tests/section_fixture.h"
#include "platform/broadcast/crc.h"

#include <algorithm>
#include <cstring>

#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_msgq.h"

namespace section_test {

uint32_t crc32(const uint8_t *data, size_t len) { return quarn::broadcast::crc32_mpeg2(data, len); }

Bytes seal(Bytes s) {
    const size_t section_length = s.size() + 4 - 3;
    s[1] = uint8_t((s[1] & 0xF0) | ((section_length >> 8) & 0x0F));
    s[2] = uint8_t(section_length);
    const uint32_t c = crc32(s.data(), s.size());
    for (int i = 3; i >= 0; i--) s.push_back(uint8_t(c >> (8 * i)));
    return s;
}

Bytes pat(uint16_t tsid, uint8_t version, const std::vector<std::pair<uint16_t, uint16_t>> &programs) {
    Bytes s = {0x00, 0xB0, 0x00, uint8_t(tsid >> 8), uint8_t(tsid), uint8_t(0xC1 | (version << 1)), 0, 0};
    for (auto [n, pid] : programs) {
        s.push_back(uint8_t(n >> 8));
        s.push_back(uint8_t(n));
        s.push_back(uint8_t(0xE0 | (pid >> 8)));
        s.push_back(uint8_t(pid));
    }
    return seal(s);
}

Bytes pmt(uint16_t program, uint8_t version, uint16_t pcr, const Bytes &info, const std::vector<Es> &streams) {
    Bytes s = {0x02, 0xB0, 0x00, uint8_t(program >> 8), uint8_t(program), uint8_t(0xC1 | (version << 1)), 0, 0,
               uint8_t(0xE0 | (pcr >> 8)), uint8_t(pcr), uint8_t(0xF0 | (info.size() >> 8)), uint8_t(info.size())};
    s.insert(s.end(), info.begin(), info.end());
    for (const Es &e : streams) {
        s.push_back(e.stream_type);
        s.push_back(uint8_t(0xE0 | (e.pid >> 8)));
        s.push_back(uint8_t(e.pid));
        s.push_back(uint8_t(0xF0 | (e.descriptors.size() >> 8)));
        s.push_back(uint8_t(e.descriptors.size()));
        s.insert(s.end(), e.descriptors.begin(), e.descriptors.end());
    }
    return seal(s);
}

Bytes tot(const uint8_t jst[5], const Bytes &descriptors) {
    Bytes s = {0x73, 0x70, 0x00, jst[0], jst[1], jst[2], jst[3], jst[4], uint8_t(0xF0 | (descriptors.size() >> 8)),
               uint8_t(descriptors.size())};
    s.insert(s.end(), descriptors.begin(), descriptors.end());
    return seal(s);
}

Bytes lto_descriptor(int entries) {
    Bytes d = {0x58, uint8_t(13 * entries)};
    for (int i = 0; i < entries; i++) {
        const Bytes entry = {'J', 'P', 'N', uint8_t(0x02 | i), uint8_t(0x09 + i), 0x00, 0xE0, 0x5F, 0x12, 0x34, 0x56,
                             0x10, 0x00};
        d.insert(d.end(), entry.begin(), entry.end());
    }
    return d;
}

Bytes long_section(uint8_t table_id, uint16_t ext, uint8_t version, uint8_t number, uint8_t last, const Bytes &body) {
    Bytes s = {table_id, 0xF0, 0x00, uint8_t(ext >> 8), uint8_t(ext), uint8_t(0xC1 | (version << 1)), number, last};
    s.insert(s.end(), body.begin(), body.end());
    return seal(s);
}

Bytes loop(const Bytes &bytes) {
    Bytes out(bytes.size() + 2);
    out[0] = uint8_t(0xF0 | (bytes.size() >> 8));
    out[1] = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), out.begin() + 2);
    return out;
}

Bytes nit(uint16_t network_id, uint8_t version, uint8_t number, uint8_t last, const Bytes &network_descriptors,
          const std::vector<Ts> &streams) {
    Bytes body = loop(network_descriptors);
    Bytes ts;
    for (const Ts &t : streams) {
        const Bytes head = {uint8_t(t.tsid >> 8), uint8_t(t.tsid), uint8_t(t.onid >> 8), uint8_t(t.onid)};
        ts.insert(ts.end(), head.begin(), head.end());
        const Bytes d = loop(t.descriptors);
        ts.insert(ts.end(), d.begin(), d.end());
    }
    const Bytes l = loop(ts);
    body.insert(body.end(), l.begin(), l.end());
    return long_section(0x40, network_id, version, number, last, body);
}

Bytes sdt(uint16_t tsid, uint8_t version, uint8_t number, uint8_t last, uint16_t onid,
          const std::vector<Service> &services) {
    Bytes body = {uint8_t(onid >> 8), uint8_t(onid), 0xFF};
    for (const Service &sv : services) {
        const Bytes head = {uint8_t(sv.service_id >> 8), uint8_t(sv.service_id), uint8_t(0xE0 | sv.eit_flags)};
        body.insert(body.end(), head.begin(), head.end());
        Bytes d = loop(sv.descriptors);
        d[0] = uint8_t(0x80 | (d[0] & 0x0F));  // running_status 4, free_CA_mode 0
        body.insert(body.end(), d.begin(), d.end());
    }
    return long_section(0x42, tsid, version, number, last, body);
}

void SectionTest::SetUp() {
    ASSERT_EQ(pmo_libinit(), 0);
    gDtvQueue = pmo_msgq_create(kModelEventSize, 200, kDtvQueueName);
    ASSERT_GT(gDtvQueue.load(), 0);
    ASSERT_EQ(Section_Initialize(), 0u);
    ASSERT_EQ(Section_Spawn(), 0u);
}

void SectionTest::TearDown() {
    Section_Shutdown();
    delivered_.clear();
    DRTPF_Model_ResetQueueIds();
    pmo_runtime_reset();
}

bool SectionTest::deliver(uint8_t filter_id, const Bytes &s, section_update_t *out, uint32_t back_from_timeout,
                          uint16_t pid, uint32_t user, int ms) {
    delivered_.emplace_back(demux_data_t{}, s);
    demux_data_t &data = delivered_.back().first;
    data.section = delivered_.back().second.data();
    data.length = uint32_t(delivered_.back().second.size());
    _event_t e;
    drtpfevent_initialize(&e, kNotifyDemuxReceiveSection, 0, 0, reinterpret_cast<uintptr_t>(&data), pid, filter_id,
                          back_from_timeout, user);
    if (Section_SendEvent(&e) != 0) return false;
    _event_t got;
    if (pmo_msgq_read_timed(gDtvQueue.load(), &got, ms) != 1) return false;
    EXPECT_EQ(got.header.type, kNotifySectionUpdateSection);
    *out = section_notify_update(got);
    return true;
}

uint32_t SectionTest::status(uint8_t filter_id, const Bytes &s) {
    section_update_t u{};
    if (!deliver(filter_id, s, &u)) return 0xEEEEEEEEu;
    EXPECT_EQ(u.filterId, filter_id);
    return u.status;
}

}  // namespace section_test
