// Receiver of the common data table (filter id 23): the logos of one download_data_id, one
// data module per section. Every complete table is rebuilt.
#include <cstring>

#include "tuner-server/broadcast/section/section_internal.h"

namespace section {
namespace {

bool parse_section(cdt_t *cdt, uint32_t n, const uint8_t *s) {
    const uint32_t len = section_size(s);
    if (len <= 16) {
        SECTION_ERR("CDT invaild section size %u\n", len);
        return false;
    }
    auto *d = static_cast<cdtData_t *>(memory_alloc(sizeof(cdtData_t)));
    if (d == nullptr) {
        SECTION_ERR("CDT memory allocation error\n");
        return false;
    }
    cdt->data[n] = d;
    d->download_data_id = be16(s + 3);
    d->original_network_id = be16(s + 8);
    const uint32_t dll = be16(s + 11) & 0x0FFF;
    uint32_t remain = len - 13;
    if (remain < dll) {
        SECTION_ERR("CDT remain(%u) < descriptor_loop_length(%u)\n", remain, dll);
        return false;
    }
    const uint8_t *p = s + 13;
    uint32_t left = dll;
    while (left >= 2) {
        const uint32_t dlen = p[1];
        if (dlen + 2 > left) {
            SECTION_ERR("CDT descriptor_length(%u) + HEADER > descriptors_remain(%u) (tag=0x%02x)\n", dlen, left, p[0]);
            break;
        }
        SECTION_WARN("CDT unknown descriptor 0x%02x, length %u\n", p[0], dlen);
        p += dlen + 2;
        left -= dlen + 2;
    }
    if (left != 0) {
        SECTION_ERR("CDT descriptor loop %u bytes remained\n", left);
        return false;
    }
    p = s + 13 + dll;
    remain -= dll;
    if (remain < 7) {
        SECTION_ERR("CDT remain(%u) < CDT_MIN_CDT_DATA_TYPE1_LENGTH(%d)\n", remain, 7);
        return false;
    }
    d->logo_type = p[0];
    d->logo_id = be16(p + 1) & 0x01FF;
    d->logo_version = be16(p + 3) & 0x0FFF;
    d->data_size = be16(p + 5);
    if (remain - 7 != uint32_t(d->data_size) + 4) {
        SECTION_ERR("CDT remain(%u) != data_size(%u) + CRC32_LENGTH\n", remain - 7, d->data_size);
        return false;
    }
    d->data = d->data_size > 0 ? static_cast<uint8_t *>(memory_alloc(d->data_size)) : nullptr;
    if (d->data == nullptr) {
        SECTION_ERR("CDT memory allocation error\n");
        return false;
    }
    std::memcpy(d->data, p + 7, d->data_size);
    return true;
}

bool parse_cdt(void *record, const divisionSection_t *c) {
    auto *cdt = static_cast<cdt_t *>(record);
    for (uint32_t i = 0; i <= c->last_section_number; i++)
        if (!parse_section(cdt, i, c->slots[i])) return false;
    return true;
}

bool cdt_header(const uint8_t *s, uint32_t length) {
    const uint32_t section_length = ((s[1] & 0x0F) << 8) | s[2];
    if (s[0] != 0xC8) {
        SECTION_ERR("CDT table_id(0x%02x) != 0x%02x\n", s[0], 0xC8);
        return false;
    }
    if ((s[1] & 0x80) == 0) {
        SECTION_ERR("CDT section_syntax_indicator(%d) != 1\n", 0);
        return false;
    }
    if (section_length > 4093) {
        SECTION_ERR("CDT section_length(%u) > 4093\n", section_length);
        return false;
    }
    if ((s[5] & 1) == 0) {
        SECTION_ERR("CDT current_next_indicator(%d) != 1\n", 0);
        return false;
    }
    if (s[6] > s[7]) {
        SECTION_ERR("CDT section_number(%d) > last_section_number(%d)\n", s[6], s[7]);
        return false;
    }
    if (length != section_length + 3) {
        SECTION_ERR("CDT length(%u) != section_length(%u) + BASE_HEADER_LENGTH(%d)\n", length, section_length, 3);
        return false;
    }
    return true;
}

void ClearCDT(void *record) {
    auto *cdt = static_cast<cdt_t *>(record);
    if (cdt == nullptr) return;
    for (int i = 255; i >= 0; i--) {
        if (cdt->data[i] == nullptr) continue;
        memory_free(cdt->data[i]->data);
        memory_free(cdt->data[i]);
    }
    memory_free(cdt);
}

void init_cdt(void *record, uint16_t ext, uint8_t version, uint8_t last) {
    auto *cdt = static_cast<cdt_t *>(record);
    cdt->version_number = version;
    cdt->last_section_number = last;
    cdt->download_data_id = ext;
    cdt->numberOfData = static_cast<uint16_t>(last + 1);
}

const si_kind_t kCdt = {"ReceiveSectionCDT", nullptr, "Illegal CDT Header\n\n", "Illegal CDT Data\n\n",
                        sizeof(cdt_t), cdt_header, parse_cdt, ClearCDT, init_cdt};

}  // namespace

int32_t ReceiveSectionCDT(const _event_t &arrival, uint8_t *s, uint32_t length, result_t *result) {
    const uint8_t id = static_cast<uint8_t>(arrival.params[2]);
    return receive_keyed(kCdt, arrival, s, length, result, static_cast<chains_t *>(auxiliary_store(id)),
                         kSubTablePool);
}

void ClearSectionCDT(void *, void *chains) { clear_keyed(static_cast<chains_t *>(chains), kSubTablePool, ClearCDT); }

}  // namespace section
