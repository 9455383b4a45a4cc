// PES packets and the caption / superimposed-text payloads carried in them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tools/tsgen/bytes.h"

namespace quarn::tsgen {

// A PES packet with an optional header carrying PTS (and DTS when it differs). A length above
// 65,535 is written as 0 (allowed for video only).
Bytes pes_packet(uint8_t stream_id, std::optional<uint64_t> pts_90k, std::optional<uint64_t> dts_90k,
                 std::span<const uint8_t> payload);

// One caption data unit: separator 0x1F, parameter (0x20 statement body), 24-bit size, data.
Bytes caption_data_unit(uint8_t parameter, std::span<const uint8_t> data);

// A data group with its CRC-16: data_group_id (6 bits), version (2 bits), link numbers 0/0.
Bytes caption_data_group(uint8_t data_group_id, uint8_t version, std::span<const uint8_t> data_group_data);

// Caption management data (free timing, one language "jpn", automatic display, 8-unit code).
Bytes caption_management_data(std::span<const uint8_t> data_units = {});
// The same with `languages` entries (tags 0, 1, ...; "jpn", "eng", then "fra", ...; a count
// above 2 is written as given) of display format `format` (7: horizontal 960 x 540).
Bytes caption_management_data(std::span<const uint8_t> data_units, int languages, uint8_t format = 7);
// Caption statement data (free timing) holding the given data units.
Bytes caption_statement_data(std::span<const uint8_t> data_units);

// Caption PES (synchronous, private_stream_1 with PTS) and superimposed text PES (asynchronous,
// private_stream_2, no PTS) around one data group.
Bytes caption_pes(uint64_t pts_90k, std::span<const uint8_t> data_group);
Bytes superimpose_pes(std::span<const uint8_t> data_group);

// A complete caption PES showing `utf8` (clear screen, then the text), language 1 of data group
// set A (set_b false) or B.
Bytes caption_text_pes(uint64_t pts_90k, std::string_view utf8, uint8_t version = 0, bool set_b = false);
Bytes caption_management_pes(uint64_t pts_90k, uint8_t version = 0, bool set_b = false);
Bytes superimpose_text_pes(std::string_view utf8, uint8_t version = 0);
Bytes superimpose_management_pes(uint8_t version = 0);

}  // namespace quarn::tsgen
