// The MPEG-2 video decode path's stream side: the sliding elementary-stream window that cuts one
// coded picture at a time out of PES payloads (field pairs kept together), the header parse that
// drives the drop rules, and the table that turns temporal references into presentation times.
// Times are 27 MHz ticks.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

// A contiguous window over appended bytes. Results: 0 success, -1 wrong lock state, -3 not
// enough data, -4 invalid argument or no room.
class BufferManager {
 public:
  explicit BufferManager(uint32_t capacity);
  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;
  virtual ~BufferManager();

  // Appends n bytes (at most the capacity; the window holds at most twice the capacity).
  virtual int lock(const uint8_t* data, uint32_t n);
  // Moves the unconsumed bytes to the base.
  virtual int unlock();
  // The bytes from offset: size of them, or all remaining when size is 0 or more than remain.
  virtual int borrow(uint32_t offset, uint32_t size, const uint8_t** data, uint32_t* length);
  // Consumes offset + size bytes (offset + all remaining when size is 0 or more than remain).
  virtual int putForward(uint32_t offset, uint32_t size);
  virtual int flush();

  bool valid() const { return base_ != nullptr; }
  uint32_t length() const { return length_; }

 protected:
  uint8_t* base_ = nullptr;
  uint8_t* raw_ = nullptr;
  uint32_t capacity_ = 0;
  uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  bool locked_ = false;
};

class PictureBoundaryDetector {
 public:
  // word: 00 00 01 xx. 0 or 1: a picture's first header (1: its picture start); 2: the picture
  // start after headers; 3: the picture ended before this start code; 4: nothing.
  int isPictureBoundary(uint32_t word);
  void reset() { state_ = 0; }
  int32_t state() const { return state_; }

 private:
  int32_t state_ = 0;  // 0 idle, 1 headers seen, 2 inside a picture
};

class Mpeg2BufferManager : public BufferManager {
 public:
  static constexpr uint32_t kFirstHeader = 2;
  static constexpr uint32_t kComplete = 4;
  static constexpr uint32_t kNothing = 1;

  static Mpeg2BufferManager* CreateInstance(uint32_t capacity);
  int flush() override;
  // One complete picture (plus the 4 bytes of the start code after it) when flags has kComplete.
  // The bytes stay valid until the next lock or unlock.
  int getPicture(const uint8_t** picture, uint32_t* length, uint32_t* flags);

  // The picture's header's temporal reference, -1 when there is none.
  static int32_t temporalReference(const uint8_t* data, uint32_t length);
  static bool _isFieldPicture(const uint8_t* data, uint32_t length);

 private:
  explicit Mpeg2BufferManager(uint32_t capacity) : BufferManager(capacity) {}
  uint32_t search(const uint8_t* window, uint32_t length);
  void resetSearch();

  PictureBoundaryDetector detector_;
  int32_t picture_start_ = 0;
  int32_t second_field_start_ = 0;
  int32_t picture_end_ = 0;
  int32_t scan_offset_ = 0;
  bool picture_start_found_ = false;
  bool first_field_pending_ = false;
  int32_t first_field_tr_ = -1;
};

// 0 success; 0x80004003 null argument; 0x80004005 no start code.
uint32_t SearchStartCode(const uint8_t* data, uint32_t length, const uint8_t** found);
uint32_t GetCode(const uint8_t* data, uint32_t length);

struct SequenceHeader {
  bool present;
  uint32_t horizontal_size_value, vertical_size_value, aspect_ratio_information, frame_rate_code;
  uint32_t bit_rate, vbv_buffer_size_value;
};
struct GopHeader {
  bool present;
  uint32_t drop_frame_flag, hours, minutes, seconds, pictures, closed_gop, broken_link;
};
struct PictureHeader {
  bool present;
  uint32_t temporal_reference, picture_coding_type, vbv_delay;
};
struct PictureCodingExtension {
  bool present;
  uint32_t f_code[4];
  uint32_t intra_dc_precision, picture_structure, top_field_first, frame_pred_frame_dct,
      concealment_motion_vectors, q_scale_type, intra_vlc_format, alternate_scan, repeat_first_field,
      chroma_420_type, progressive_frame;
};
struct SequenceExtension {
  bool present;
  uint32_t profile_and_level_indication, progressive_sequence, chroma_format, horizontal_size_extension,
      vertical_size_extension, bit_rate_extension, vbv_buffer_size_extension, low_delay, frame_rate_extension_n,
      frame_rate_extension_d;
};
struct SequenceDisplayExtension {
  bool present;
  uint32_t video_format, colour_description, colour_primaries, transfer_characteristics, matrix_coefficients,
      display_horizontal_size, display_vertical_size;
};

void ParsePicture(const uint8_t* data, uint32_t length, SequenceHeader* sequence, GopHeader* gop,
                  PictureHeader* picture, PictureCodingExtension* coding, SequenceExtension* sequenceExtension,
                  SequenceDisplayExtension* display);

// 3 top field first or a field picture; 2 progressive frame; 4 interlaced frame, bottom first.
uint32_t FieldCode(const PictureCodingExtension& coding);

struct Mpeg2VideoPictureParam {
  uint32_t width, height, display_width, display_height, wide, frame_rate_code;
};

struct FrameRate {
  uint32_t numerator, denominator;
};
extern const FrameRate kFrameRateTable[9];

class TimeStampManager {
 public:
  struct TimeStampInformation {
    int64_t time_stamp = -1;
    int64_t decode_time = -1;
    int32_t used = 0;
    int32_t reserved = 0;
    int32_t own = 0;
    uint32_t field_code = 0;
    int32_t repeat_first_field = 0;
    int32_t progressive_sequence = 0;
    int32_t reserved2 = 0;
  };
  struct Entry {
    TimeStampInformation slot[2];
  };

  TimeStampManager() : table_(15) {}

  void SetAvgTimePerFrame(int64_t d) { average_ = d; }
  int64_t avgTimePerFrame() const { return average_; }
  void SetFrameRate(uint32_t rate, uint32_t scale);
  void SetTime(int32_t tr, int64_t pts, int64_t dts, uint32_t fieldCode, int32_t rff, int32_t progressiveSequence);
  void SetTime(int32_t tr, uint32_t fieldCode, int32_t rff, int32_t progressiveSequence);
  void SetGopHead(int32_t tr, int64_t pts, int64_t dts, uint32_t fieldCode, int32_t rff, int32_t progressiveSequence);
  void SetGopHead(int32_t tr, uint32_t fieldCode, int32_t rff, int32_t progressiveSequence);
  // 0 with the picture's time; 1 when an output is null or tr is outside the table.
  int GetTime(int32_t tr, int64_t* pts, int64_t* dts, int32_t* reserved, uint32_t* fieldCode, int32_t* rff,
              int32_t* progressiveSequence, int32_t* reserved2);
  void ClearTable();
  int32_t tableSize() const { return static_cast<int32_t>(table_.size()); }

 private:
  void enter(int32_t tr, int64_t pts, int64_t dts, int32_t own, uint32_t fieldCode, int32_t rff,
             int32_t progressiveSequence);
  static int32_t extraFields(const TimeStampInformation& s);

  int64_t average_ = 0;
  int64_t base_ = 0;
  std::vector<Entry> table_;
  int32_t count_ = 0;
  int32_t field_total_ = 0;
  int32_t base_tr_ = 0;
  int64_t last_output_ = INT64_MIN;
  int64_t frame_duration_ = 900900;
};
