// Table tracking per filter kind: the device match data of each operation, and the reception
// bit maps that decide whether a walked section is new and whether its table (or carousel
// module) is complete. Runs under the filter object's mutex.
//
// Bit map of a last number L: L / 8 + 1 bytes, bits above L preset; completion words
// L / 256 + 1, one bit per bit-map byte, bits above the last byte preset. Every write is kept
// inside the map: a number above L is refused, a changed L rebuilds the map.
#include <cstring>

#include "tuner-server/broadcast/demux/demux_internal.h"
#include "tuner-server/runtime/core/pmo_mzone.h"

namespace demux {
namespace {

// Marks received section or block numbers in flag records and answers 1 for an accepted section
// and 0 for a refused one. Whole-table filters use the operation's own record, extension and EIT
// filters look up a record in op->map by the 16-bit id at s[3], and carousels use the filter's
// dlMap. That map is shared: a DII builds its module records and DDBs fill them, so a DDB for a
// module without a record is refused. The clear routines drop these records or make them start
// again.
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// The bytes are widened before shifting, because p[0] << 24 on a plain int would overflow for
// bytes of 0x80 and above.
uint32_t be32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void *zone_calloc(uint32_t bytes) {
    void *p = pmo_mzone_alloc(filter_zone(), static_cast<int32_t>(bytes));
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

// __init_bit_flags for last number L; false when the zone has no room (the map is empty then).
bool init_bit_flags(flag_t *fl, uint32_t L) {
    // For L = 10 this gives 2 bytes and 1 word. Numbers 8 to 10 use bits 0 to 2 of byte 1, so that
    // byte starts as 0xF8, and the word starts as 0xFFFFFFFC because just bytes 0 and 1 exist.
    const uint32_t bytes = L / 8 + 1, words = L / 256 + 1;
    // A buffer of the right size is cleared and used again, so a mere version change costs no
    // allocation in the zone.
    if (fl->bits != nullptr && fl->bitBytes == bytes) {
        std::memset(fl->bits, 0, bytes);
    } else {
        if (fl->bits != nullptr) pmo_mzone_free(filter_zone(), fl->bits);
        fl->bits = static_cast<uint8_t *>(zone_calloc(bytes));
        fl->bitBytes = fl->bits != nullptr ? bytes : 0;
        if (fl->bits == nullptr) DMX_ERR("ASSERTION! %s\n", "flag->flags");
    }
    if (fl->words != nullptr && fl->wordCount == words) {
        std::memset(fl->words, 0, words * 4);
    } else {
        if (fl->words != nullptr) pmo_mzone_free(filter_zone(), fl->words);
        fl->words = static_cast<uint32_t *>(zone_calloc(words * 4));
        fl->wordCount = fl->words != nullptr ? words : 0;
        if (fl->words == nullptr) DMX_ERR("ASSERTION! %s\n", "flag->completeFlags");
    }
    fl->last = L;
    // If just one of the two buffers was obtained, it stays in the record. has_map() is false
    // then, so the next accepted attempt comes back here, and free_bits() can still release it.
    if (fl->bits == nullptr || fl->words == nullptr) return false;
    const uint32_t lastByteBit = L % 8;
    if (lastByteBit != 7) fl->bits[bytes - 1] |= static_cast<uint8_t>(0xFF << (lastByteBit + 1));
    const uint32_t lastWordBit = (L / 8) % 32;
    // The test for 31 is needed because shifting a 32-bit value by 32 is undefined.
    if (lastWordBit != 31) fl->words[words - 1] |= ~0u << (lastWordBit + 1);
    if (fl->bits[bytes - 1] == 0xFF) fl->words[(bytes - 1) / 32] |= 1u << ((bytes - 1) % 32);
    return true;
}

bool bit_set(const flag_t *fl, uint32_t n) { return (fl->bits[n / 8] >> (n % 8)) & 1; }

void set_bit(flag_t *fl, uint32_t n) {
    fl->bits[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
    // The completion word changes only when the byte becomes full. Number 300 is bit 4 of byte 37,
    // and byte 37 is bit 5 of word 1.
    if (fl->bits[n / 8] == 0xFF) fl->words[n / 256] |= 1u << ((n / 8) % 32);
}

bool has_map(const flag_t *fl) { return fl->bits != nullptr && fl->words != nullptr; }

flag_t *find_flag(flag_map_t *map, uint16_t key) {
    // The low four bits of the key choose one of 16 chains: key 0x0123 is looked for in chain 3.
    for (flag_t *f = map->chains[key & 0x0F]; f != nullptr; f = f->next)
        if (f->key == key) return f;
    return nullptr;
}

// Links the record at the end of its chain and leaves numOfEntity alone, so each caller has to
// keep the count itself.
void append_flag(flag_map_t *map, flag_t *f) {
    flag_t **p = &map->chains[f->key & 0x0F];
    while (*p != nullptr) p = &(*p)->next;
    f->next = nullptr;
    *p = f;
}

flag_t *find_or_create(flag_map_t *map, uint16_t key, const char *routine) {
    flag_t *f = find_flag(map, key);
    if (f != nullptr) {
        DMX_DBG("found flag %04x\n", key);
        return f;
    }
    f = pop_flag();
    if (f == nullptr) {
        DMX_ERR("err : %s() __pop_flag() returned NULL\n", routine);
        return nullptr;
    }
    // A table version has 5 bits (0 to 31), so 255 matches none and the first section makes
    // track_section() build the map.
    f->version = 255;
    f->key = key;
    append_flag(map, f);
    map->numOfEntity++;
    DMX_DBG("create new flag %04x\n", key);
    return f;
}

// Whole-table step on one record: 1 accepted, 0 refused (a repeat, or no room for the map).
int track_section(flag_t *fl, uint8_t version, uint32_t sn, uint32_t L) {
    if (sn > L) return 0;
    // A new version or a new last number starts the table from nothing; sections already noted for
    // the old one no longer count.
    if (has_map(fl) && fl->version == version && fl->last == L) {
        if (bit_set(fl, sn)) return 0;
    } else {
        fl->version = version;
        // The version is already stored when this fails, but without a map the next section tries
        // the allocation again instead of passing as a known version.
        if (!init_bit_flags(fl, L)) return 0;
    }
    set_bit(fl, sn);
    return 1;
}

// Bit 0 of the byte is current_next_indicator and is shifted out: 0xC7 gives version 3.
uint8_t version_of(const uint8_t *s) { return static_cast<uint8_t>((s[5] >> 1) & 0x1F); }

// The DSM-CC message body of a DII or DDB section: offset past the message header and its
// adaptation bytes, or 0 when the section is too short for them.
uint32_t message_body(const uint8_t *s, uint32_t len) {
    // 20 is the 8-byte section header plus the 12-byte message header, and 4 is the CRC_32. A real
    // offset is at least 20, which leaves 0 free to mean failure. The offset may equal len - 4, an
    // empty body, so callers must check their own fields.
    if (len < 20 + 4) return 0;
    const uint32_t body = 20u + s[17];
    return body <= len - 4 ? body : 0;
}

}  // namespace

void free_bits(flag_t *fl) {
    if (fl->bits != nullptr) pmo_mzone_free(filter_zone(), fl->bits);
    if (fl->words != nullptr) pmo_mzone_free(filter_zone(), fl->words);
    fl->bits = nullptr;
    fl->words = nullptr;
    // Zero sizes go with the null pointers. Key, version, last and moduleSize stay, so a module
    // record can get a new map later.
    fl->bitBytes = fl->wordCount = 0;
}

bool flags_complete(const flag_t *fl) {
    // A record without a map counts as incomplete. Otherwise the preset bits let the test be a
    // plain comparison with all ones.
    if (!has_map(fl)) return false;
    for (uint32_t i = 0; i < fl->wordCount; i++)
        if (fl->words[i] != 0xFFFFFFFFu) return false;
    return true;
}

void clear_flag_map(flag_map_t *map) {
    for (flag_t *&head : map->chains) {
        while (head != nullptr) {
            flag_t *f = head;
            // The next link is read before push_flag() takes the record back. Since head is a
            // reference into the map, the chain is empty when the loop ends.
            head = f->next;
            free_bits(f);
            push_flag(f);
            if (map->numOfEntity > 0) map->numOfEntity--;
        }
    }
    if (map->numOfEntity > 0) DMX_ERR("map->numOfEntity > 0\n");
    DMX_DBG("__clear_flag_map %d %p\n", static_cast<int>(map->numOfEntity), static_cast<void *>(map));
    map->numOfEntity = 0;
}

void prepare_operation_tableId(operation_t *op) {
    // The other 15 bytes of each array are zero, so the first section byte, table_id, is the one
    // given to match.
    uint8_t match[16] = {op->tableId}, mask[16] = {0xFF}, mode[16] = {0xFF};
    dev().filter_set_data(op->filter->handle, match, mask, mode);
}

void prepare_operation_tableIdMask(operation_t *op) {
    filter_t *f = op->filter;
    uint8_t v = op->tableId;
    // Keeps the bits that are set in every running operation's table id. It starts from op's own
    // id, so op is covered even if its running bit is not set. Ids 0x4E and 0x50 give 0x40, a
    // looser condition that other ids such as 0x60 also meet.
    for (uint32_t i = 0; i < f->slotCount; i++)
        if ((f->runningMask & (1u << i)) && f->slots[i] != nullptr) v &= f->slots[i]->tableId;
    if (v == 0xFF) return;
    uint8_t match[16] = {v}, mask[16] = {v}, mode[16] = {v};
    DMX_INFO("%s : filer_data[0] = %02x\n", f->name, v);
    dev().filter_set_data(f->handle, match, mask, mode);
}

// Keeps the buffers; since no section carries version 255, the next one accepted rebuilds the map.
void clear_operation_flag(operation_t *op) { op->whole.version = 255; }

void clear_operation_map(operation_t *op) { clear_flag_map(&op->map); }

// The module records belong to the filter, not to op, so DDB operations on the same filter lose
// them too and refuse blocks until a DII is accepted.
void clear_operation_dii(operation_t *op) { clear_flag_map(&op->filter->dlMap); }

// Keeps the module list from the DII and drops the progress. The next block of a module allocates
// a new map and sets the version.
void clear_operation_ddb(operation_t *op) {
    for (flag_t *c : op->filter->dlMap.chains)
        for (flag_t *f = c; f != nullptr; f = f->next) {
            free_bits(f);
            f->version = 255;
        }
}

int update_operation_divide(operation_t *op, const uint8_t *s, uint32_t len, uint32_t *complete, uint32_t *tracking) {
    *complete = 0;
    // 12 is the 8-byte header plus the CRC_32. On this and the other refusals *tracking is left
    // unwritten.
    if (len < 12) return 0;
    if (!track_section(&op->whole, version_of(s), s[6], s[7])) return 0;
    *tracking = s[6];
    *complete = flags_complete(&op->whole) ? 1 : 0;
    return 1;
}

int update_operation_tableIdExt(operation_t *op, const uint8_t *s, uint32_t len, uint32_t *complete,
                                uint32_t *tracking) {
    *complete = 0;
    if (len < 12) return 0;
    const uint16_t ext = be16(s + 3);
    if (op->filterId == DEMUX_FID_SDTT_WEAK || op->filterId == DEMUX_FID_SDTT_STRONG) {
        // The high byte of the extension must be 0xFF or equal maker_id(). Testing it before the
        // lookup keeps sections for other makers from taking a record.
        const uint8_t maker = static_cast<uint8_t>(ext >> 8);
        if (maker != 0xFF && maker != maker_id()) return 0;
    }
    flag_t *fl = find_or_create(&op->map, ext, "update_operation_tableIdExt");
    if (fl == nullptr) return 0;
    if (!track_section(fl, version_of(s), s[6], s[7])) return 0;
    *tracking = static_cast<uint32_t>(ext) << 16 | s[6];
    *complete = flags_complete(fl) ? 1 : 0;
    return 1;
}

int update_operation_eit(operation_t *op, const uint8_t *s, uint32_t len, uint32_t *complete, uint32_t *tracking) {
    *complete = 0;
    // 18 is the 14-byte EIT header plus the CRC_32.
    if (len < 18) return 0;
    const uint16_t sid = be16(s + 3);
    flag_t *fl = find_or_create(&op->map, sid, "update_operation_eit");
    if (fl == nullptr) return 0;
    const uint32_t sn = s[6], L = s[7], segLast = s[12];
    // Must run before the presets below, since a new version clears the map. With sn = 8, segLast
    // = 9 and L = 40, numbers 10 to 15 are then preset, and the segment is full once 8 and 9 have
    // arrived.
    if (!track_section(fl, version_of(s), sn, L)) return 0;
    // The first section of a segment presets the segment's numbers after its
    // segment_last_section_number, so a short segment counts as full. Only numbers inside the
    // segment (and the map) are preset.
    if (sn % 8 == 0 && segLast >= sn && segLast < sn + 7)
        for (uint32_t n = segLast + 1; n <= sn + 7 && n <= L; n++) set_bit(fl, n);
    *tracking = static_cast<uint32_t>(sid) << 16 | sn;
    *complete = flags_complete(fl) ? 1 : 0;
    return 1;
}

int update_operation_dii(operation_t *op, const uint8_t *s, uint32_t len, uint32_t *complete, uint32_t *tracking) {
    *complete = 0;
    filter_t *f = op->filter;
    if (len < 12 || !(s[1] & 0x80) || (s[5] & 0x3F) != 1 || s[6] != 0 || s[7] != 0) {
        DMX_INFO("INVALID DII (perhaps not descrambled)\n");
        return 0;
    }
    const uint32_t tid = be32(s + 12);
    // The id is stored only after a DII has been taken over completely, so one that failed is
    // parsed again when it is repeated.
    if (tid == op->diiTransactionId) return 0;
    // DownloadInfoIndication, read inside the section's data (before CRC_32).
    uint32_t p = message_body(s, len);
    const uint32_t end = len - 4;
    // Covers the 16 fixed bytes and the 2-byte descriptor length that are read next without
    // further checks.
    if (p == 0 || p + 16 + 2 > end) {
        DMX_WNG("[%s] dii : truncated\n", f->name);
        return 0;
    }
    const uint32_t downloadId = be32(s + p);
    const uint16_t blockSize = be16(s + p + 4);
    p += 16;  // downloadId, blockSize, windowSize, ackPeriod, tCDownloadWindow, tCDownloadScenario
    p += 2 + be16(s + p);  // compatibilityDescriptor
    // The descriptor length comes from the stream and may lead past the section, so the position
    // is checked again before the module count is read.
    if (p + 2 > end) return 0;
    const uint16_t numberOfModules = be16(s + p);
    p += 2;
    DMX_CAROUSEL("[%s] dii : transactionId=%08x, downloadId=%08x, numOfMod=%4d\n", f->name, tid, downloadId,
                 numberOfModules);
    // A block size of 0 has no block numbers: the whole DII is refused.
    if (blockSize == 0 && numberOfModules != 0) {
        DMX_WNG("[%s] dii : blockSize 0\n", f->name);
        return 0;
    }
    // New records are chained aside in the order of the DII, with tail at the link to fill next.
    // The chains of dlMap are replaced only once the module loop has ended without failure.
    flag_t *fresh = nullptr, **tail = &fresh;
    bool changed = false;
    bool ok = true;
    for (uint32_t m = 0; m < numberOfModules; m++) {
        // The first half must come first: it guarantees that the length byte s[p + 7] lies inside
        // the section.
        if (p + 8 > end || p + 8 + s[p + 7] > end) {  // the module loop must end inside the section
            DMX_WNG("[%s] dii : module loop runs past the section\n", f->name);
            ok = false;
            break;
        }
        const uint16_t moduleId = be16(s + p);
        const uint32_t moduleSize = be32(s + p + 2);
        const uint8_t moduleVersion = s[p + 6];
        const uint32_t infoLength = s[p + 7];
        p += 8 + infoLength;
        // Highest block number, not the count. With 4000-byte blocks, 8000 bytes give 1 and 8001
        // give 2. Size 0 is treated apart because 0 - 1 would wrap.
        const uint32_t last = moduleSize == 0 ? 0 : (moduleSize - 1) / blockSize;
        if (last > 65536 || (last > 256 && op->filterId != DEMUX_FID_DL_DII)) {
            DMX_ERR("[%s] invalid number of block %d\n", f->name, static_cast<int>(last));
            // p already points at the next entry, so just this module is left out and the rest of
            // the DII is still used.
            continue;
        }
        flag_t *rec = pop_flag();
        if (rec == nullptr) {
            DMX_ERR("err : %s() __pop_flag() returned NULL\n", "update_operation_dii");
            ok = false;
            break;
        }
        rec->key = moduleId;
        flag_t *old = find_flag(&f->dlMap, moduleId);
        if (old != nullptr && old->version == moduleVersion && old->moduleSize == moduleSize) {
            rec->version = old->version;  // progress is kept
            rec->last = old->last;
            rec->bits = old->bits;
            rec->bitBytes = old->bitBytes;
            rec->words = old->words;
            rec->wordCount = old->wordCount;
            // The buffers now belong to rec. Without these nulls clear_flag_map() would free them
            // together with the old record.
            old->bits = nullptr;
            old->words = nullptr;
        } else {
            // The announced version is not stored here; the first accepted block sets it when it
            // creates the map.
            rec->version = old != nullptr ? old->version : 255;
            changed = true;
        }
        rec->moduleSize = moduleSize;
        rec->last = last;
        DMX_CAROUSEL("\tmoduleId=%04x, moduleSize=%6d, numOfBlock=%4d, version=%02x\n", moduleId,
                     static_cast<int>(moduleSize), static_cast<int>(last), moduleVersion);
        *tail = rec;
        tail = &rec->next;
    }
    if (!ok) {
        while (fresh != nullptr) {
            flag_t *n = fresh->next;
            free_bits(fresh);
            push_flag(fresh);
            fresh = n;
        }
        return 0;
    }
    // Read before the clear, which resets the count to 0.
    const uint32_t noted = f->dlMap.numOfEntity;
    clear_flag_map(&f->dlMap);
    if (numberOfModules == 0) {
        DMX_CAROUSEL("[%s] carousel is empty\n", f->name);
        changed = true;
    }
    uint32_t count = 0;
    while (fresh != nullptr) {
        // append_flag() overwrites the next link, so it is saved first.
        flag_t *n = fresh->next;
        append_flag(&f->dlMap, fresh);
        DMX_DBG("\t-> %x (%p)\n", fresh->key, static_cast<void *>(fresh));
        count++;
        fresh = n;
    }
    f->dlMap.numOfEntity = count;
    op->diiTransactionId = tid;
    *tracking = tid;
    *complete = 1;
    // A new transaction id alone is not news. The count catches a removed module: with 3 noted and
    // 2 announced, no remaining module has changed, yet the result is 1.
    if (changed || numberOfModules != noted) return 1;
    DMX_CAROUSEL("[%s] dii : transactionId changed but module not updated\n", f->name);
    return 0;
}

int update_operation_ddb(operation_t *op, const uint8_t *s, uint32_t len, uint32_t *complete, uint32_t *tracking) {
    *complete = 0;
    filter_t *f = op->filter;
    const uint32_t p = message_body(s, len);
    // Six bytes hold the module id, version, a reserved byte and the block number.
    if (p == 0 || p + 6 > len - 4) return 0;
    const uint32_t downloadId = be32(s + 12);
    const uint16_t moduleId = be16(s + p);
    const uint8_t moduleVersion = s[p + 2];
    const uint16_t blockNumber = be16(s + p + 4);
    flag_t *rec = find_flag(&f->dlMap, moduleId);
    if (rec == nullptr) {
        DMX_INFO("[%s] DII not detected\n", f->name);
        DMX_CAROUSEL("  ===> DII not detected\n");
        return 0;
    }
    // A block past the module's last one would be written outside its map.
    if (blockNumber > rec->last) return 0;
    // Maps are allocated on a module's first block, so modules that are merely announced take no
    // map space.
    if (!has_map(rec)) {
        rec->version = moduleVersion;
        if (!init_bit_flags(rec, rec->last)) return 0;
    } else if (moduleVersion == rec->version) {
        if (bit_set(rec, blockNumber)) return 0;
    } else {
        // The block is counted in the existing map, and neither map nor version is reset here. A
        // DII that announces another version or size is what replaces the record.
        DMX_INFO("version updated but not overwrite %02x->%02x\n", rec->version, moduleVersion);
        if (bit_set(rec, blockNumber)) return 0;
        DMX_INFO("  -> new section arrived\n");
    }
    set_bit(rec, blockNumber);
    DMX_CAROUSEL("[%s] ddb %04x : downloadId=%08x, blockNum=%4d, version=%02x\n", f->name, moduleId, downloadId,
                 blockNumber, moduleVersion);
    *tracking = static_cast<uint32_t>(moduleId) << 16 | blockNumber;
    *complete = flags_complete(rec) ? 1 : 0;
    return 1;
}

}  // namespace demux
