#include "tuner-server/models/live/model/dtv/demux/aiffc_decoder.h"

#include <cstring>

#include "tuner-server/events/model_log.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

// The reader's lines print when bits 0x0C of log byte 3 are set.
constexpr uint32_t kLogModule = 3;
constexpr uint8_t kLogMask = 0x0C;

#define AIFFC_DBG(fmt, ...)                                                          \
    do {                                                                             \
        if (model_log_on(kLogModule, kLogMask))                                      \
            pmo_printf("[%s] [%s|%4d]: [%4d] " fmt, "DBG", __FILE__, __LINE__, __LINE__, \
                       ##__VA_ARGS__);                                               \
    } while (0)

// The accepted rates in their normalised 80-bit extended encoding (the remaining six bytes
// are zero). Any other encoding of the same rate is refused.
constexpr uint8_t kRates[7][4] = {
    {0x40, 0x0C, 0xBB, 0x80},  // 12,000 Hz
    {0x40, 0x0C, 0xFA, 0x00},  // 16,000 Hz
    {0x40, 0x0D, 0xAC, 0x44},  // 22,050 Hz
    {0x40, 0x0D, 0xBB, 0x80},  // 24,000 Hz
    {0x40, 0x0D, 0xFA, 0x00},  // 32,000 Hz
    {0x40, 0x0E, 0xAC, 0x44},  // 44,100 Hz
    {0x40, 0x0E, 0xBB, 0x80},  // 48,000 Hz
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The whole chunk (header, body and pad byte) fits in the bytes that remain. Formed in 64
// bits, so a size near 2^32 cannot wrap into a small span.
bool chunk_fits(uint32_t size, uint32_t remaining) {
    const uint64_t span = uint64_t{8} + size + (size & 1u);
    return span <= remaining;
}
uint32_t chunk_span(uint32_t size) { return 8u + size + (size & 1u); }

bool known_rate(const uint8_t* rate) {
    static constexpr uint8_t kZero[6] = {};
    if (std::memcmp(rate + 4, kZero, sizeof kZero) != 0) return false;
    for (const auto& r : kRates)
        if (std::memcmp(rate, r, 4) == 0) return true;
    return false;
}

struct Found {
    bool comm = false;
    uint16_t channels = 0;
    uint16_t bits = 0;
    const uint8_t* samples = nullptr;
    uint32_t sampleLength = 0;
};

// Each returns the chunk's span, or 0 when the chunk is refused.
uint32_t parse_ssnd(const uint8_t* chunk, uint32_t remaining, Found& found) {
    if (remaining < 16) return 0;
    const uint32_t size = be32(chunk + 4);
    if (size < 8 || !chunk_fits(size, remaining)) return 0;
    found.samples = chunk + 16;
    found.sampleLength = size + (size & 1u) - 8;
    return chunk_span(size);
}

uint32_t parse_comm(const uint8_t* chunk, uint32_t remaining, Found& found) {
    if (remaining < 26) return 0;
    const uint32_t size = be32(chunk + 4);
    if (size < 18) return 0;
    const uint16_t channels = be16(chunk + 8);
    const uint16_t bits = be16(chunk + 14);
    if (channels != 1 && channels != 2) return 0;
    if (bits != 8 && bits != 16) return 0;
    if (!known_rate(chunk + 16)) return 0;
    if (!chunk_fits(size, remaining)) return 0;
    found.comm = true;
    found.channels = channels;
    found.bits = bits;
    return chunk_span(size);
}

uint32_t parse_unknown(const uint8_t* chunk, uint32_t remaining) {
    if (remaining < 8) return 0;
    const uint32_t size = be32(chunk + 4);
    if (!chunk_fits(size, remaining)) return 0;
    return chunk_span(size);
}

}  // namespace

int32_t AiffcDecoder_parse(const uint8_t* buffer, uint32_t length, const uint8_t** data,
                           uint32_t* dataLength) {
    if (length < 4 || std::memcmp(buffer, "FORM", 4) != 0) {
        AIFFC_DBG("error FORM\n");
        return -1;
    }
    if (length < 8) {
        AIFFC_DBG("buffer short\n");
        return -1;
    }
    const uint64_t formEnd = uint64_t{be32(buffer + 4)} + 8;
    if (formEnd > length) {
        AIFFC_DBG("size=%u, inputLength=%u\n", static_cast<uint32_t>(formEnd), length);
        return -1;
    }
    if (length - 8 < 4) {
        AIFFC_DBG("remain=%d\n", static_cast<int32_t>(length - 8));
        return -1;
    }
    const uint8_t* type = buffer + 8;
    if (std::memcmp(type, "AIFC", 4) != 0 && std::memcmp(type, "AIFF", 4) != 0) {
        AIFFC_DBG("error format : %c%c%c%c\n", type[0], type[1], type[2], type[3]);
        return -1;
    }

    // The chunks are walked to the end of the buffer, past the end the form size gives.
    Found found;
    uint32_t offset = 12;
    while (length - offset >= 4) {
        const uint8_t* chunk = buffer + offset;
        const uint32_t remaining = length - offset;
        uint32_t span;
        if (std::memcmp(chunk, "SSND", 4) == 0) {
            span = parse_ssnd(chunk, remaining, found);
            if (span == 0) {
                AIFFC_DBG("fail to __parseSSND\n");
                return -1;
            }
        } else if (std::memcmp(chunk, "COMM", 4) == 0) {
            span = parse_comm(chunk, remaining, found);
            if (span == 0) {
                AIFFC_DBG("fail to __parseCOMM\n");
                return -1;
            }
        } else {
            span = parse_unknown(chunk, remaining);
            if (span == 0) {
                AIFFC_DBG("fail to __parseUnknown\n");
                return -1;
            }
        }
        offset += span;  // span <= remaining, so offset stays within length
    }

    if (!found.comm || found.samples == nullptr) return -1;
    *data = found.samples;
    *dataLength = found.sampleLength;
    return 0;
}
