// Receiver of the network board information tables: messages (filter id 24) and references
// (filter id 25). Every complete table is rebuilt.
#include <cstddef>
#include <cstring>

#include "tuner-server/broadcast/section/section_internal.h"

namespace section {

static_assert(offsetof(nbit_t, original_network_id) == 0 && offsetof(nbit_t, version_number) == 2 &&
                  offsetof(nbit_t, last_section_number) == 3,
              "the collection steps read the record's header words");

namespace {

bool parse_board_information(nbitBoardData_t *b, const uint8_t *d) {
    if (b->numberOfBoardInformationDescriptor >= SECTION_BOARD_INFO_MAX) {
        SECTION_WARN("NBIT invalid number of board_information_descriptor\n");
        return true;
    }
    auto *r = static_cast<board_information_descriptor_t *>(memory_alloc(sizeof(board_information_descriptor_t)));
    if (r == nullptr) {
        SECTION_ERR("NBIT board_information_descriptor_t memory allocation error\n");
        return false;
    }
    // Counted before its checks, so that a rejected table frees it too.
    b->boardInformation[b->numberOfBoardInformationDescriptor++] = r;
    const uint32_t dlen = d[1];
    if (dlen <= 1) {
        SECTION_ERR("board_information_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    const uint32_t title = d[2];
    if (title > dlen - 2) {
        SECTION_ERR("board_information_descriptor title_length was too large %u\n", title);
        return false;
    }
    uint32_t kept = title;
    if (kept > SECTION_BOARD_TITLE_MAX) {
        SECTION_WARN("board_information_descriptor title_length was too large %u\n", title);
        kept = SECTION_BOARD_TITLE_MAX;
    }
    r->title_length = static_cast<uint8_t>(kept);
    std::memcpy(r->title, d + 3, kept);
    const uint32_t text = d[3 + title];
    if (text > dlen - 2 - title) {
        SECTION_ERR("board_information_descriptor text_length was too large %u\n", text);
        return false;
    }
    kept = text;
    if (kept > SECTION_BOARD_TEXT_MAX) {
        SECTION_WARN("board_information_descriptor text_length was too large %u\n", text);
        kept = SECTION_BOARD_TEXT_MAX;
    }
    r->text_length = static_cast<uint8_t>(kept);
    std::memcpy(r->text, d + 4 + title, kept);
    if (dlen - 2 - title - text != 0) {
        SECTION_ERR("board_information_descriptor %u bytes remained\n", dlen - 2 - title - text);
        return false;
    }
    return true;
}

bool parse_section(nbit_t *nbit, const uint8_t *s) {
    const uint32_t len = section_size(s);
    if (len <= 11) {
        SECTION_ERR("NBIT invalid section size %u\n", len);
        return false;
    }
    const uint8_t *p = s + 8;
    uint32_t left = len - 8;
    while (left > 10) {
        const uint32_t keys = p[4];
        if (2 * keys + 11 > left) {
            SECTION_ERR("NBIT number_of_keys(%u) * 2 + NBIT_FIXED_LOOP_LENGTH + CRC32_LENGTH > remain(%u)\n", keys,
                        left);
            return false;
        }
        const uint32_t dll = be16(p + 5 + 2 * keys) & 0x0FFF;
        if (7 + 2 * keys + dll > left - 4) {
            SECTION_ERR("NBIT invalid description_loop_length %u\n", dll);
            return false;
        }
        if (nbit->numberOfBoardData < SECTION_BOARDS_MAX) {
            nbitBoardData_t *b = &nbit->boards[nbit->numberOfBoardData++];
            b->information_id = be16(p);
            b->information_type = p[2] >> 4;
            b->message_section_number = p[3];
            if (keys > SECTION_BOARD_KEYS_MAX) SECTION_WARN("NBIT invalid number_of_keys(%u)\n", keys);
            b->number_of_keys = static_cast<uint8_t>(keys > SECTION_BOARD_KEYS_MAX ? SECTION_BOARD_KEYS_MAX : keys);
            for (uint32_t i = 0; i < b->number_of_keys; i++) b->key_id[i] = be16(p + 5 + 2 * i);
            const bool ok = walk_loop(p + 7 + 2 * keys, dll, "NBIT invalid descriptor (tag=0x%02x, length=%u)\n",
                                      "NBIT loop %u bytes remained\n", [b](uint8_t tag, const uint8_t *d, uint32_t) {
                                          if (tag == 0xDB) return parse_board_information(b, d);
                                          SECTION_WARN("NBIT unknown descriptor 0x%02x\n", tag);
                                          return true;
                                      });
            if (!ok) return false;
        } else {
            SECTION_WARN("NBIT board 0x%04x beyond %d boards cut\n", be16(p), SECTION_BOARDS_MAX);
        }
        p += 7 + 2 * keys + dll;
        left -= 7 + 2 * keys + dll;
    }
    if (left != 4) {
        SECTION_ERR("NBIT Data Error\n");
        return false;
    }
    return true;
}

bool parse_nbit(void *record, const divisionSection_t *c) {
    auto *nbit = static_cast<nbit_t *>(record);
    for (uint32_t i = 0; i <= c->last_section_number; i++)
        if (!parse_section(nbit, c->slots[i])) return false;
    return true;
}

bool nbit_header(const uint8_t *s, uint32_t length) {
    const uint32_t section_length = ((s[1] & 0x0F) << 8) | s[2];
    if (s[0] != 0xC5 && s[0] != 0xC6) {
        SECTION_ERR("NBIT table_id(0x%02x) != 0x%02x or 0x%02x\n", s[0], 0xC6, 0xC5);
        return false;
    }
    if ((s[1] & 0x80) == 0) {
        SECTION_ERR("NBIT section_syntax_indicator(%d) != 1\n", 0);
        return false;
    }
    if (section_length > 4093) {
        SECTION_ERR("NBIT section_length(%u) > %d\n", section_length, 4093);
        return false;
    }
    if ((s[5] & 1) == 0) {
        SECTION_ERR("NBIT current_next_indicator(%d) != 1\n", 0);
        return false;
    }
    if (s[6] > s[7]) {
        SECTION_ERR("NBIT section_number(%d) > last_section_number(%d)\n", s[6], s[7]);
        return false;
    }
    if (length != section_length + 3) {
        SECTION_ERR("NBIT length(%u) != section_length(%u) + BASE_HEADER_LENGTH(%d)\n", length, section_length, 3);
        return false;
    }
    return true;
}

void clear_nbit(void *record) { ClearSectionNBIT(record, nullptr); }

const si_kind_t kNbit = {"ReceiveSectionNBIT", nullptr, "Illegal NBIT Header\n\n", "Illegal NBIT Data\n\n",
                         sizeof(nbit_t), nbit_header, parse_nbit, clear_nbit};

}  // namespace

void ClearSectionNBIT(void *record, void *collector) {
    ClearDivisionSection(static_cast<divisionSection_t *>(collector));
    auto *nbit = static_cast<nbit_t *>(record);
    if (nbit == nullptr) return;
    for (uint32_t i = 0; i < nbit->numberOfBoardData; i++)
        for (uint32_t k = 0; k < nbit->boards[i].numberOfBoardInformationDescriptor; k++)
            memory_free(nbit->boards[i].boardInformation[k]);
    memory_free(nbit);
}

int32_t ReceiveSectionNBIT(const _event_t &arrival, uint8_t *s, uint32_t length, result_t *result) {
    const uint8_t id = static_cast<uint8_t>(arrival.params[2]);
    void *current = current_table(id);
    const int32_t r = receive_collected(kNbit, arrival, s, length, result, &current,
                                        static_cast<divisionSection_t *>(auxiliary_store(id)), 0);
    set_current_table(id, current);
    return r;
}

}  // namespace section
