// The DVD-VR management library's small layers: its memory and byte functions, and the per-VOB
// records that the stream analyser, the recording modifier and their callers pass between them
// (all numbers in host order). The library runs on its caller's thread and holds no state of
// its own.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- memory and byte functions ----

// Returns `pointer` when it is already set, null for size 0, else `size` zeroed bytes; an
// allocation failure throws the integer -25001. The throw stays inside the library: every
// function that starts a parse or an update catches it and returns it.
void* CreateMemory(void* pointer, size_t size);
// Resizes a block for a non-zero new size, zeroing the bytes from old_size on; a failure throws
// -25002. For new size 0 the pointer comes back unchanged.
void* RecreateMemory(void* pointer, size_t old_size, size_t new_size);
// Frees a set pointer; the caller stores the empty result.
void DeleteMemory(void* pointer);
// Copies and returns source + length; null when the destination is missing or equal to the
// source; a copy of length 0 returns source unchanged.
const uint8_t* CopyBytes(const uint8_t* source, uint8_t* destination, size_t length);
void ShowBytes(const uint8_t* source, uint8_t* destination, size_t length);
uint8_t Show1Byte(const uint8_t* buffer, size_t position);
uint16_t Show2Bytes(const uint8_t* buffer, size_t position);
uint32_t Show4Bytes(const uint8_t* buffer, size_t position);
void BlockZero(void* pointer, size_t length);

// ---- per-VOB records ----

// A presentation time: 90 kHz base and 27 MHz extension (0-299).
struct _PTM_ {
  uint32_t base = 0;
  uint16_t extension = 0;
  bool operator==(const _PTM_&) const = default;
};
// Adds two times, carrying an extension of 300 or more into the base.
_PTM_ operator+(const _PTM_& a, const _PTM_& b);

// The recording date of the VOBs added afterwards; year 0: the local time when a VOB is added.
struct _stTimeStamp {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};

// A programme's texts: the title in single-byte characters and in the disc's character set
// (NUL-terminated, at most 64 characters used), and the item text's records.
struct _stTextInfo {
  uint8_t reserved;
  char title[65];
  char title_chrs[65];
  uint8_t item_text_flag;  // non-zero: add an item text for the programme
  uint8_t closing_code;    // non-zero: end the item text with a record of this code, length 0
  uint8_t first_code;      // 0 = none
  char first_text[128];    // NUL-terminated within its 128 bytes
  uint8_t second_code;
  char second_text[128];
};
static_assert(sizeof(_stTextInfo) == 391);

// _stTextInfo with the programme flag byte, whose bit 0 becomes bit 7 of PG_TY.
struct stADDTXTI {
  _stTextInfo text;
  uint8_t programme_flag;
};

// The attributes of one VOB, one byte per value, in the order of their element numbers.
struct stVOB_AUDIO_STI {
  uint8_t coding_mode, application_flag, quantization_drc, fs, channels, bitrate;
};
struct stVOB_STI {
  uint8_t AST_Ns;                 // 0
  uint8_t SPST_Ns;                // 1
  uint8_t video_compression_mode; // 2
  uint8_t tv_system;              // 3
  uint8_t aspect_ratio;           // 4
  uint8_t video_application_flag; // 5
  uint8_t line21_switch_1;        // 6
  uint8_t line21_switch_2;        // 7
  uint8_t video_resolution;       // 8
  stVOB_AUDIO_STI audio[2];       // 9-14, 15-20
};
static_assert(sizeof(stVOB_STI) == 21);

// Where a VOB starts in VR_MOVIE.VRO (sectors of 2048 bytes) and its first and end video times.
struct stVOB_Info {
  uint32_t start_sector;
  _PTM_ start;
  _PTM_ end;
};

// The VOBU entries collected for one VOB, numbered from 1. The list refuses rather than cuts:
// the 65,536th entry (one past what the file's 16-bit count holds) marks it overfull, and an
// entry whose playback time or size needs more than the file's 6 or 10 bits marks it too large,
// so that the modifier refuses the VOB instead of describing a shorter one.
class VOBU_ENT_mg {
 public:
  struct Node {
    Node* next;
    uint16_t number;
    uint8_t first_ref_size;  // 1STREF_SZ
    uint8_t playback_time;   // VOBU_PB_TM, video fields
    uint16_t size;           // VOBU_SZ, sectors
  };

  VOBU_ENT_mg() = default;
  ~VOBU_ENT_mg();
  VOBU_ENT_mg(const VOBU_ENT_mg&) = delete;
  VOBU_ENT_mg& operator=(const VOBU_ENT_mg&) = delete;

  // Appends entry `number` when the list is empty or it is the count + 1, adding its playback
  // time and size to the sums; any other number is ignored.
  void Set(uint32_t number, uint8_t first_ref_size, uint32_t playback_time, uint32_t size);

  const Node* GetVOBU_ENT_Ptr_specEntn(uint32_t number) const;
  uint8_t Get1STREF_SZ_specEntn(uint32_t number) const;
  uint8_t GetVOBU_PB_TM_specEntn(uint32_t number) const;
  uint16_t GetVOBU_SZ_specEntn(uint32_t number) const;

  uint16_t Count() const { return count_; }
  uint32_t PlaybackTimeSum() const { return pb_sum_; }
  uint32_t SizeSum() const { return size_sum_; }
  const Node* First() const { return head_; }
  bool Overfull() const { return overfull_; }
  // An entry was given whose playback time exceeds 63 fields or whose size exceeds 1,023
  // sectors; the first such entry's number.
  uint32_t TooLargeEntry() const { return too_large_; }

 private:
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  uint16_t count_ = 0;
  uint32_t pb_sum_ = 0;
  uint32_t size_sum_ = 0;
  bool overfull_ = false;
  uint32_t too_large_ = 0;
};
