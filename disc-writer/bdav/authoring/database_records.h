// The BDAV database files in memory: each record mirrors its file block by block, with every
// field at its width and every loop of the file as a vector (its count beside it, as the file
// has it). Creators fill them and lay them out; loaders parse files into them. Four-character
// fields (type indicators, versions, codec identifiers, clip names) are the file's bytes,
// without a terminator.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The maker's private data block that every database file can carry.
struct _BDAV_MAKER_ENTRY {
  uint16_t maker_ID = 0;
  uint16_t maker_model_code = 0;
  // With two 16-bit and two 32-bit fields an entry is 12 bytes wide.
  uint32_t mpd_start_address = 0;
  uint32_t mpd_length = 0;
  bool operator==(const _BDAV_MAKER_ENTRY&) const = default;
};
struct _BDAV_MAKERSPRIVATEDATA {
  uint32_t length = 0;  // 0: an empty block
  uint32_t data_block_start_address = 0;
  uint8_t reserved[3] = {};
  // Nothing in the record ties this count to entries.size(): code that adds or drops an entry must
  // change both, and 8 bits allow at most 255 entries.
  uint8_t number_of_maker_entries = 0;
  std::vector<_BDAV_MAKER_ENTRY> entries;
  // The makers' data, from data_block_start_address to the block's end: kept from a loaded
  // block and written back unchanged.
  std::vector<uint8_t> data;
  // The comparison is member by member, so counts, lengths and addresses take part too: two blocks
  // with the same entries but different start addresses are unequal.
  bool operator==(const _BDAV_MAKERSPRIVATEDATA&) const = default;
};

// ---- Clip information (.clpi) ----

struct _BDAV_TS_TYPE_INFO_BLOCK {
  // The fields behind this one are 1 + 4 + 9 + 16 = 30 bytes wide.
  uint16_t length = 0;
  uint8_t Validity_flags = 0;
  uint8_t Format_identifier[4] = {};
  uint8_t Network_information[9] = {};
  uint8_t Stream_format_name[16] = {};
  bool operator==(const _BDAV_TS_TYPE_INFO_BLOCK&) const = default;
};

struct _BDAV_BRIDGECLIP_INFO {
  // Five characters fill the array and leave no room for a zero byte, so string functions must not
  // run on it directly; copy it into a six-byte zeroed buffer first, as NumberOf in disc_edit.cpp
  // does.
  uint8_t first_clip_name[5] = {};
  uint32_t first_value1 = 0;
  uint32_t first_value2 = 0;
  uint8_t second_clip_name[5] = {};
  uint32_t second_value1 = 0;
  uint32_t second_value2 = 0;
  bool operator==(const _BDAV_BRIDGECLIP_INFO&) const = default;
};

struct _BDAV_CLIPINFO {
  uint32_t length = 0;
  uint8_t HDMV_compatibility_flag = 0;
  uint8_t Clip_stream_type = 0;
  uint8_t two_bit_field = 0;
  uint8_t AVC_or_AC3_flag = 0;
  uint8_t one_bit_field = 0;
  uint32_t reserved_word = 0;
  uint32_t TS_recording_rate = 0;
  uint32_t number_of_source_packets = 0;
  uint8_t reserved[128] = {};
  _BDAV_TS_TYPE_INFO_BLOCK TS_type_info_block;
  _BDAV_BRIDGECLIP_INFO bridge_clip;
  bool operator==(const _BDAV_CLIPINFO&) const = default;
};

struct _BDAV_STC_SEQUENCE {
  uint16_t PCR_PID = 0;
  uint32_t SPN_STC_start = 0;
  // At 45,000 ticks a second, 10 seconds are 450,000, and 32 bits hold about 26.5 hours before the
  // value wraps.
  uint32_t presentation_start_time = 0;  // 45 kHz
  uint32_t presentation_end_time = 0;
  bool operator==(const _BDAV_STC_SEQUENCE&) const = default;
};
struct _BDAV_ATC_SEQUENCE {
  uint32_t SPN_ATC_start = 0;
  // Being 8 bits wide, this count reaches 255 at most, while the stc vector beside it has no such
  // limit; a longer vector could not be described by it.
  uint8_t number_of_STC_sequences = 0;
  uint8_t offset_STC_id = 0;
  std::vector<_BDAV_STC_SEQUENCE> stc;
  bool operator==(const _BDAV_ATC_SEQUENCE&) const = default;
};
struct _BDAV_SEQUENCEINFO {
  uint32_t length = 0;
  uint8_t number_of_ATC_sequences = 0;
  std::vector<_BDAV_ATC_SEQUENCE> atc;
  bool operator==(const _BDAV_SEQUENCEINFO&) const = default;
};

// The record has room for the video and the audio fields at once. Those that nobody fills keep
// their initial 0, so a 0 alone does not tell a field that was absent from one that was stored as
// 0; look at stream_coding_type and length first.
struct _BDAV_STREAM_CODING_INFO {
  uint8_t length = 0;  // bytes after this field
  uint8_t stream_coding_type = 0;
  // video
  uint8_t video_format = 0, frame_rate = 0, aspect_ratio = 0;
  uint8_t user_data_flag = 0, transcode_info_flag = 0;
  uint8_t transcode_values[2] = {};
  // audio
  uint8_t audio_presentation_type = 0, sampling_frequency = 0;
  bool operator==(const _BDAV_STREAM_CODING_INFO&) const = default;
};
struct _BDAV_PROGRAM_STREAM {
  uint16_t stream_PID = 0;
  _BDAV_STREAM_CODING_INFO coding;
  bool operator==(const _BDAV_PROGRAM_STREAM&) const = default;
};
struct _BDAV_PROGRAM_GROUP {
  uint8_t number_of_streams = 0;
  std::vector<uint8_t> stream_index;
  bool operator==(const _BDAV_PROGRAM_GROUP&) const = default;
};
struct _BDAV_PROGRAM_SEQUENCE {
  uint32_t SPN_program_sequence_start = 0;
  uint16_t program_map_PID = 0;
  uint8_t number_of_streams_in_ps = 0;
  // With 0 or 1 here the groups vector stays empty, so loops must run to groups.size(): a count of
  // 1 used as the bound would index an empty vector.
  uint8_t number_of_groups = 0;
  std::vector<_BDAV_PROGRAM_STREAM> streams;
  std::vector<_BDAV_PROGRAM_GROUP> groups;  // only when number_of_groups is 2 or more
  bool operator==(const _BDAV_PROGRAM_SEQUENCE&) const = default;
};
struct _BDAV_PROGRAMINFO {
  uint32_t length = 0;
  uint8_t number_of_program_sequences = 0;
  std::vector<_BDAV_PROGRAM_SEQUENCE> programs;
  bool operator==(const _BDAV_PROGRAMINFO&) const = default;
};

struct _BDAV_EP_COARSE {
  // The member is wider than its 18-bit field, whose largest value is 262,143; a larger number
  // fits here but not in the file. With the 14 bits of PTS_EP_coarse (at most 16,383) it makes up
  // one 32-bit word.
  uint32_t ref_to_EP_fine_id = 0;  // 18 bits
  uint16_t PTS_EP_coarse = 0;      // 14 bits
  uint32_t SPN_EP_coarse = 0;
  bool operator==(const _BDAV_EP_COARSE&) const = default;
};
// One flag bit and 3, 11 and 17 bits add up to 32, so a fine entry packs into four bytes of the
// file although it takes more in memory. The limits are 7, 2,047 and 131,071.
struct _BDAV_EP_FINE {
  uint8_t is_angle_change_point = 0;
  uint8_t I_end_position_offset = 0;  // 3 bits
  uint16_t PTS_EP_fine = 0;           // 11 bits
  uint32_t SPN_EP_fine = 0;           // 17 bits
  bool operator==(const _BDAV_EP_FINE&) const = default;
};
struct _BDAV_EP_MAP_ENTRY_INFO {
  uint16_t stream_PID = 0;
  uint8_t EP_stream_type = 0;
  uint16_t number_of_EP_coarse_entries = 0;
  uint32_t number_of_EP_fine_entries = 0;  // 18 bits
  uint32_t EP_map_for_one_stream_PID_start_address = 0;
  bool operator==(const _BDAV_EP_MAP_ENTRY_INFO&) const = default;
};
// This record has no counts of its own: they are in the _BDAV_EP_MAP_ENTRY_INFO at the same
// position of _BDAV_EP_MAP. The two vectors there must therefore keep the same size and order, and
// a change to coarse or fine must reach the entry's counts.
struct _BDAV_EP_MAP_FOR_ONE_STREAM_PID {
  uint32_t EP_fine_table_start_address = 0;
  std::vector<_BDAV_EP_COARSE> coarse;
  std::vector<_BDAV_EP_FINE> fine;
  bool operator==(const _BDAV_EP_MAP_FOR_ONE_STREAM_PID&) const = default;
};
struct _BDAV_EP_MAP {
  uint8_t number_of_stream_PID_entries = 0;
  std::vector<_BDAV_EP_MAP_ENTRY_INFO> entries;
  std::vector<_BDAV_EP_MAP_FOR_ONE_STREAM_PID> maps;  // one per entry
  bool operator==(const _BDAV_EP_MAP&) const = default;
};
struct _BDAV_TU_MAP_ATC {
  uint32_t word = 0;
  uint32_t number_of_entries = 0;
  std::vector<uint32_t> SPN;  // one per time unit
  bool operator==(const _BDAV_TU_MAP_ATC&) const = default;
};
struct _BDAV_TU_MAP {
  // A unit of half a second is 22,500 ticks.
  uint32_t time_unit_size = 0;  // 45 kHz
  std::vector<_BDAV_TU_MAP_ATC> atc;  // one per ATC sequence
  bool operator==(const _BDAV_TU_MAP&) const = default;
};
// Values of CPI_type, which says which of the two maps in _BDAV_CPI applies; both members exist in
// every record, and the other one is normally empty.
enum : uint8_t { BDAV_CPI_EP_MAP = 1, BDAV_CPI_TU_MAP = 2 };
struct _BDAV_CPI {
  uint32_t length = 0;
  uint8_t CPI_type = 0;
  _BDAV_EP_MAP ep_map;
  // CBDAVClipLoader's copies leave this map out, so a copy of a record with a filled TU map does
  // not compare equal to its source.
  _BDAV_TU_MAP tu_map;
  bool operator==(const _BDAV_CPI&) const = default;
};

struct _BDAV_CLIPMARK_ENTRY {
  uint8_t flag = 0;  // 1 bit
  uint8_t value7 = 0;
  uint8_t mark_type = 0;
  uint32_t value1 = 0;
  uint16_t value2 = 0, value3 = 0;
  uint32_t value4 = 0, value5 = 0, value6 = 0;
  bool operator==(const _BDAV_CLIPMARK_ENTRY&) const = default;
};
struct _BDAV_CLIPMARK {
  uint32_t length = 0;
  uint16_t number_of_Clip_marks = 0;
  std::vector<_BDAV_CLIPMARK_ENTRY> marks;
  bool operator==(const _BDAV_CLIPMARK&) const = default;
};

struct _BDAV_CLPI {
  uint8_t type_indicator[4] = {};
  uint8_t version_number[4] = {};
  // The clip information block has no address here, while the blocks after it do. CBDAVClipLoader
  // refuses an address that lies behind its read position, so the blocks have to stand in the file
  // in the order in which they are read.
  uint32_t SequenceInfo_start_address = 0;
  uint32_t ProgramInfo_start_address = 0;
  uint32_t CPI_start_address = 0;
  uint32_t ClipMark_start_address = 0;
  uint32_t MakersPrivateData_start_address = 0;
  _BDAV_CLIPINFO clip_info;
  _BDAV_SEQUENCEINFO sequence_info;
  _BDAV_PROGRAMINFO program_info;
  _BDAV_CPI cpi;
  _BDAV_CLIPMARK clip_mark;
  _BDAV_MAKERSPRIVATEDATA makers_private_data;
  bool operator==(const _BDAV_CLPI&) const = default;
};

// The clip information of a DV clip ("DVSD"), as read.
struct _BDAV_DV_CLIPINFO {
  uint32_t length = 0;
  uint8_t Clip_stream_type = 0;
  uint8_t value4 = 0;
  _BDAV_BRIDGECLIP_INFO bridge_clip;
  bool operator==(const _BDAV_DV_CLIPINFO&) const = default;
};
struct _BDAV_DVF_SEQUENCEINFO {
  uint32_t length = 0;
  uint8_t value = 0;
  uint8_t number_of_entries = 0;
  // Each entry is four 32-bit values, 16 bytes wide.
  std::vector<std::array<uint32_t, 4>> entries;
  bool operator==(const _BDAV_DVF_SEQUENCEINFO&) const = default;
};
struct _BDAV_DV_CLPI {
  uint8_t type_indicator[4] = {};
  uint8_t version_number[4] = {};
  uint32_t DVF_SequenceInfo_start_address = 0;
  uint32_t fourth_address = 0;
  _BDAV_DV_CLIPINFO clip_info;
  _BDAV_DVF_SEQUENCEINFO sequence_info;
  _BDAV_CLIPMARK clip_mark;                    // not read
  _BDAV_MAKERSPRIVATEDATA makers_private_data;  // not read
  bool operator==(const _BDAV_DV_CLPI&) const = default;
};

// ---- Playlists (.rpls, .vpls) ----

struct _BDAV_UIAPPINFOPLAYLIST {
  uint32_t length = 0;
  uint8_t flag_3d = 0;
  uint8_t character_set = 0;
  uint8_t playlist_flag1 = 0, playlist_flag2 = 0, playlist_flag3 = 0, playlist_flag4 = 0, playlist_flag5 = 0;
  uint8_t time_zone = 0;
  uint8_t playlist_flag6 = 0;
  // Fourteen digits are four for the year and two each for month, day, hour, minute and second.
  // The bytes hold the digits' values, not characters: 2024 starts the array as 2, 0, 2, 4.
  uint8_t record_time_and_date[14] = {};  // one BCD digit a byte
  uint8_t duration[6] = {};               // one BCD digit a byte
  uint16_t maker_ID = 0;
  uint16_t maker_model_code = 0;
  uint16_t channel_number = 0;
  // The type can say up to 255, far past the 20-byte array, so the limit has to be checked before
  // this length is used for a copy.
  uint8_t channel_name_length = 0;  // at most 20
  uint8_t channel_name[20] = {};
  // Any value of this 8-bit length fits the array. A name of 255 bytes fills it completely and has
  // no zero byte behind it, so the length is the one thing that marks its end.
  uint8_t PlayList_name_length = 0;
  uint8_t PlayList_name[255] = {};
  uint16_t PlayList_detail_length = 0;  // at most 1,200
  uint8_t PlayList_detail[1200] = {};
  bool operator==(const _BDAV_UIAPPINFOPLAYLIST&) const = default;
};

struct _BDAV_PLAYITEM {
  // Counts the bytes behind this field, not the field itself: an item with length 20 takes 22
  // bytes of the playlist, which is what DeletePlayItems subtracts for it.
  uint16_t length = 0;
  uint8_t Clip_Information_file_name[5] = {};
  uint8_t Clip_codec_identifier[4] = {};
  uint8_t connection_condition = 0;
  uint8_t ref_to_STC_id = 0;
  // The stretch played is OUT_time minus IN_time: from 450,000 to 900,000 is 10 seconds.
  uint32_t IN_time = 0;  // 45 kHz
  uint32_t OUT_time = 0;
  // Only in a virtual playlist with connection condition 3.
  uint8_t Bridge_Clip_Information_file_name[5] = {};
  uint32_t bridge_value = 0;
  uint8_t bridge_byte = 0;
  bool operator==(const _BDAV_PLAYITEM&) const = default;
};
struct _BDAV_SUBPLAYITEM {
  uint16_t length = 0;
  uint8_t Clip_Information_file_name[5] = {};
  uint8_t Clip_codec_identifier[4] = {};
  uint8_t value1 = 0, value2 = 0, value3 = 0;
  uint32_t IN_time = 0, OUT_time = 0;
  uint16_t value4 = 0;
  uint32_t value5 = 0;
  bool operator==(const _BDAV_SUBPLAYITEM&) const = default;
};
struct _BDAV_PLAYLIST {
  // Covers the items, so removing one means lowering this value, number_of_PlayItems and the
  // vector together, and renumbering the marks that refer to later items.
  uint32_t length = 0;
  uint8_t CPI_type = 0;
  uint16_t number_of_PlayItems = 0;
  uint16_t number_of_SubPlayItems = 0;
  std::vector<_BDAV_PLAYITEM> items;
  std::vector<_BDAV_SUBPLAYITEM> sub_items;
  bool operator==(const _BDAV_PLAYLIST&) const = default;
};

struct _BDAV_PLAYLISTMARK_INFO {
  uint8_t mark_invalid_flag = 0;
  uint8_t mark_type = 0;
  uint8_t mark_name_length = 0;  // at most 24
  uint16_t maker_ID = 0;
  // A position in _BDAV_PLAYLIST::items, counted from 0, not a stable identifier: when an earlier
  // item goes, the reference has to go down with it.
  uint16_t ref_to_PlayItem_id = 0;
  uint32_t mark_time_stamp = 0;
  uint16_t entry_ES_PID = 0;
  uint16_t ref_to_thumbnail_index = 0;
  uint32_t duration = 0;
  uint32_t makers_information = 0;
  uint8_t mark_name[24] = {};
  bool operator==(const _BDAV_PLAYLISTMARK_INFO&) const = default;
};
// Three single bytes, one byte of padding, then the other fields up to offset 24 and the 24-byte
// name make 48. This is the size in memory, not in the file, where DeletePlayItems counts 46 bytes
// for a mark. Reordering or adding a member breaks the build here before it can break code that
// copies the record whole.
static_assert(sizeof(_BDAV_PLAYLISTMARK_INFO) == 48, "the mark record the disc queries copy");
struct _BDAV_PLAYLISTMARK {
  uint32_t length = 0;
  uint16_t number_of_PlayList_marks = 0;
  std::vector<_BDAV_PLAYLISTMARK_INFO> marks;
  bool operator==(const _BDAV_PLAYLISTMARK&) const = default;
};
enum : uint8_t { BDAV_MARK_TITLE = 2, BDAV_MARK_CHAPTER = 5 };

struct _BDAV_PLAYLIST_FILE {
  // The loader is told the kind by its caller, since the bytes do not carry it. It still takes
  // part in the comparison: the same file loaded under two kinds gives unequal records.
  uint32_t playlist_kind = 0;  // emBDAV_PLAYLISTTYPE; not in the file
  uint8_t type_indicator[4] = {};
  uint8_t version_number[4] = {};
  uint32_t PlayList_start_address = 0;
  uint32_t PlayListMark_start_address = 0;
  uint32_t MakersPrivateData_start_address = 0;
  _BDAV_UIAPPINFOPLAYLIST ui;
  _BDAV_PLAYLIST playlist;
  _BDAV_PLAYLISTMARK mark;
  _BDAV_MAKERSPRIVATEDATA makers_private_data;
  bool operator==(const _BDAV_PLAYLIST_FILE&) const = default;
};

// ---- info.bdav ----

struct _BDAV_UIAPPINFOBDAV {
  uint32_t length = 0;
  uint8_t BDAV_character_set = 0;
  uint8_t disc_flag1 = 0, disc_flag2 = 0;
  uint8_t disc_parameter4[4] = {};
  uint8_t disc_parameter10[10] = {};
  // Unlike its neighbours this field does not start at 0, so clearing the record with zero bytes
  // is not the same as a freshly constructed one.
  uint16_t ref_to_menu_thumbnail_index = 0xFFFF;
  uint8_t BDAV_name_length = 0;
  uint8_t BDAV_name[255] = {};
  bool operator==(const _BDAV_UIAPPINFOBDAV&) const = default;
};
using BDAV_PLAYLIST_NAME = std::array<char, 11>;  // ten characters and a zero byte
struct _BDAV_TABLEOFPLAYLISTS {
  uint32_t length = 0;
  uint16_t number_of_PlayLists = 0;
  // In the file a name takes 10 bytes, without the zero byte it has here; RemoveFromInfo lowers
  // length by 10 for each name it drops. The letter at index 6 tells the kinds apart: 'r' in
  // 01001.rpls, 'v' in 01001.vpls.
  std::vector<BDAV_PLAYLIST_NAME> names;
  bool operator==(const _BDAV_TABLEOFPLAYLISTS&) const = default;
};
struct _BDAV_INFO_TBL {
  uint8_t type_indicator[4] = {};
  uint8_t version_number[4] = {};
  uint32_t TableOfPlayLists_start_address = 0;
  uint32_t MakersPrivateData_start_address = 0;
  _BDAV_UIAPPINFOBDAV ui;
  _BDAV_TABLEOFPLAYLISTS table;
  _BDAV_MAKERSPRIVATEDATA makers_private_data;
  bool operator==(const _BDAV_INFO_TBL&) const = default;
};

// ---- Thumbnail index (menu.tidx, mark.tidx) ----

struct _BDAV_PICTURE_INFO {
  uint16_t thumbnail_index = 0;
  uint16_t block_number = 0;
  uint32_t picture_size = 0;  // the whole picture's, even when the stored one is cut
  uint16_t picture_width = 0;
  uint16_t picture_height = 0;
  bool operator==(const _BDAV_PICTURE_INFO&) const = default;
};
struct _BDAV_MENU_OR_MARK_TIDX {
  uint8_t type_indicator[4] = {};
  uint8_t version_number[4] = {};
  uint32_t table_length = 0;  // 0: no thumbnail
  uint16_t number_of_thumbnails_1 = 0;
  uint16_t number_of_blocks_1 = 0;
  uint16_t number_of_thumbnails_2 = 0;
  uint16_t number_of_blocks_2 = 0;
  // In units of 1,024 bytes: 64 stands for 65,536 bytes, which no longer fits 16 bits, so keep the
  // product in a wider type.
  uint16_t block_size_kib = 0;
  std::vector<_BDAV_PICTURE_INFO> first;
  std::vector<_BDAV_PICTURE_INFO> second;
  bool operator==(const _BDAV_MENU_OR_MARK_TIDX&) const = default;
};
