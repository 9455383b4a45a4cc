// Test support of the section manager: the module set up on a runtime of the test's own, the
// DTV dispatcher's main queue, delivery of a section as the demux hands it over, and builders
// of the tables' sections.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/broadcast/section/section_notify.h"

namespace section_test {

using Bytes = std::vector<uint8_t>;

// CRC-32/MPEG-2 of the bytes.
uint32_t crc32(const uint8_t *data, size_t len);
// Sets section_length from the size (CRC included) and appends the CRC_32.
Bytes seal(Bytes s);

struct Es {
    uint8_t stream_type;
    uint16_t pid;
    Bytes descriptors;
};

Bytes pat(uint16_t tsid, uint8_t version, const std::vector<std::pair<uint16_t, uint16_t>> &programs);
Bytes pmt(uint16_t program, uint8_t version, uint16_t pcr, const Bytes &info, const std::vector<Es> &streams);
// A TOT with the JST_time bytes and the descriptor loop as given.
Bytes tot(const uint8_t jst[5], const Bytes &descriptors);
// A local time offset descriptor with `entries` entries (JPN, polarity 0, +09:00 ... ).
Bytes lto_descriptor(int entries);

// A long-form section (syntax indicator, current) with table id, extension, version, number,
// last number and the body after the 8-byte header; CRC appended.
Bytes long_section(uint8_t table_id, uint16_t ext, uint8_t version, uint8_t number, uint8_t last, const Bytes &body);
// A loop of bytes behind its 12-bit length (4 reserved bits set).
Bytes loop(const Bytes &bytes);
struct Ts {
    uint16_t tsid, onid;
    Bytes descriptors;
};
Bytes nit(uint16_t network_id, uint8_t version, uint8_t number, uint8_t last, const Bytes &network_descriptors,
          const std::vector<Ts> &streams);
struct Service {
    uint16_t service_id;
    uint8_t eit_flags;
    Bytes descriptors;
};
Bytes sdt(uint16_t tsid, uint8_t version, uint8_t number, uint8_t last, uint16_t onid,
          const std::vector<Service> &services);

class SectionTest : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;
    // Hands the section to the section manager as the demux would and waits for its
    // notification; false when none came within ms.
    bool deliver(uint8_t filter_id, const Bytes &s, section_update_t *out, uint32_t back_from_timeout = 0,
                 uint16_t pid = 0, uint32_t user = 0, int ms = 2000);
    // The status of the notification (0xEEEEEEEE when none came).
    uint32_t status(uint8_t filter_id, const Bytes &s);

   private:
    // Each delivered record and its bytes, kept until the section manager's tasks are joined:
    // a section that posts no notification may still be read when deliver gives up waiting.
    std::deque<std::pair<demux_data_t, Bytes>> delivered_;
};

}  // namespace section_test
