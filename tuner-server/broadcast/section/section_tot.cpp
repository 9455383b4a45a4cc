// Receiver of the time offset table (filter id 9): the broadcast's Japan time and the first
// entry of its local time offset descriptor. Every valid TOT replaces the stored one.
#include <cstring>

#include "tuner-server/broadcast/section/section_internal.h"

namespace section {
namespace {

bool header_ok(const uint8_t *s, uint32_t length) {
    if (length < 4) return false;
    const uint32_t section_length = ((s[1] & 0x0F) << 8) | s[2];
    if (log_at(4)) {
        SECTION_LOG(4, "TOT Header\n");
        pmo_printf("  table_id                 : [%02x]\n", s[0]);
        pmo_printf("  section_syntax_indicator : [%d]\n", s[1] >> 7);
        pmo_printf("  section_length           : [%04x]\n", section_length);
    }
    if (s[0] != 0x73) {
        SECTION_ERR("TOT table_id(0x%02x) != 0x%02x\n", s[0], 0x73);
        return false;
    }
    if ((s[1] & 0x80) != 0) {
        SECTION_ERR("TOT section_syntax_indicator(%d) != 0\n", 1);
        return false;
    }
    if (section_length > 1021) {
        SECTION_ERR("TOT section_length(%u) > 1021\n", section_length);
        return false;
    }
    return true;
}

bool parse_tot(tot_t *tot, const uint8_t *s, uint32_t length) {
    if (length <= 13) {
        SECTION_ERR("TOT invalid section size %u\n", length);
        return false;
    }
    std::memcpy(tot->JST_time, s + 3, 5);
    const uint32_t loop_length = ((s[8] & 0x0F) << 8) | s[9];
    // The loop and the CRC_32 must lie inside the section before any descriptor byte is read.
    if (10 + loop_length + 4 > length) {
        SECTION_ERR("TOT invalid descriptor_loop_length %u\n", loop_length);
        return false;
    }
    if (loop_length == 0) return true;
    if (loop_length == 1) {
        SECTION_ERR("TOT invalid descriptor_loop_length %u\n", loop_length);
        return false;
    }
    const uint32_t dlen = s[11];
    if (loop_length < dlen + 2) {
        SECTION_ERR("TOT invalid descriptor (tag=0x%02x, length=%u)\n", s[10], dlen);
        return false;
    }
    if (s[10] != 0x58) return false;
    if (dlen <= 12) {
        SECTION_ERR("local_time_offset_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    auto *lto = static_cast<localTimeOffset_t *>(memory_alloc(sizeof(localTimeOffset_t)));
    if (lto == nullptr) {
        SECTION_ERR("%s invalid args. data = %p, buf = %p\n", "ParseLocalTimeOffsetDescriptor",
                    static_cast<void *>(nullptr), static_cast<const void *>(s + 10));
        return false;
    }
    if (log_at(4)) {
        SECTION_LOG(4, "ParseLocalTimeOffsetDescriptor\n");
        pmo_printf("  country_code             : [%06x]\n", (s[12] << 16) | (s[13] << 8) | s[14]);
        pmo_printf("  country_region_id        : [%02x]\n", s[15] >> 2);
        pmo_printf("  local_time_offset_polarity : [%01x]\n", s[15] & 1);
    }
    lto->local_time_offset_polarity = s[15] & 1;
    std::memcpy(lto->local_time_offset, s + 16, 2);
    std::memcpy(lto->time_of_change, s + 18, 5);
    std::memcpy(lto->next_time_offset, s + 23, 2);
    tot->localTimeOffset = lto;
    return true;
}

}  // namespace

void ClearSectionTOT(void *record) {
    auto *tot = static_cast<tot_t *>(record);
    if (tot == nullptr) return;
    memory_free(tot->localTimeOffset);
    memory_free(tot);
}

int32_t ReceiveSectionTOT(const _event_t &arrival, uint8_t *s, uint32_t length, result_t *result) {
    const uint8_t id = static_cast<uint8_t>(arrival.params[2]);
    auto *tot = static_cast<tot_t *>(memory_alloc(sizeof(tot_t)));
    if (tot == nullptr) {
        SECTION_ERR("%s memory allocation error\n", "ReceiveSectionTOT");
        memory_free(s);
        return finish(arrival, 1, result);
    }
    if (!header_ok(s, length)) {
        SECTION_ERR("Illegal TOT Header\n\n");
        ClearSectionTOT(tot);
        memory_free(s);
        return finish(arrival, 1, result);
    }
    if (!parse_tot(tot, s, length)) {
        SECTION_ERR("Illegal TOT Data\n\n");
        ClearSectionTOT(tot);
        memory_free(s);
        return finish(arrival, 1, result);
    }
    ClearSectionTOT(current_table(id));
    set_current_table(id, tot);
    memory_free(s);
    return finish(arrival, 0, result);
}

}  // namespace section
