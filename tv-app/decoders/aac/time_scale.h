// Play-rate change of decoded 16-bit PCM without a change of pitch: a waveform-similarity
// overlap-add that advances the output by 2000 frames per step and the input by the rate times
// 2000, splicing each 2800-frame input segment where the signs of its first channel agree best
// with the output already laid down (within -400..+399 frames of its nominal place).
//
// One unit serves one stream; its owner serialises all calls. With a rate of at least 1 a caller
// may write a chunk's output over the same buffer it reads the input from (the output of a chunk
// never reaches input not yet read).
#pragma once

#include <stdint.h>

class CTimeScaleManager {
 public:
  static CTimeScaleManager* CreateInstance();  // null when memory is short
  static void DestroyInstance(CTimeScaleManager* unit);

  virtual ~CTimeScaleManager() = default;
  // Accepts 0.1 to 3.5; takes effect at the next Transform.
  virtual bool SetRate(double rate) = 0;
  // The next Transform discards everything buffered.
  virtual void InitializeBuffer() = 0;
  // Consumes frame_count interleaved frames (at most 1024) and writes output_frames frames to
  // output. A null output only reports the count. 0 success; -1 null input; -2 frame count
  // outside 0..1024; -3 channels outside 1..6; -4 sample rate below 1; -10 out of memory.
  virtual int Transform(int channels, int sample_rate, const int16_t* input, int frame_count, int16_t* output,
                        int& output_frames) = 0;
};

class CTimeScaleUnit final : public CTimeScaleManager {
 public:
  static constexpr int kOutputHop = 2000;
  static constexpr int kSegment = 2800;
  static constexpr int kSearchLow = -400;
  static constexpr int kSearchHigh = 399;
  static constexpr int kResetLead = 5000;
  static constexpr int kMaxLead = 30000;
  static constexpr int kMaxFrames = 1024;

  CTimeScaleUnit();
  ~CTimeScaleUnit() override;
  CTimeScaleUnit(const CTimeScaleUnit&) = delete;
  CTimeScaleUnit& operator=(const CTimeScaleUnit&) = delete;

  bool SetRate(double rate) override;
  void InitializeBuffer() override;
  int Transform(int channels, int sample_rate, const int16_t* input, int frame_count, int16_t* output,
                int& output_frames) override;

  int initBuffer();
  int createMemory();
  static void ExtractSigns(uint32_t* words, const int16_t* samples, int frames, int step);
  static uint32_t GetSign(const uint32_t* words, int bit_offset);
  uint32_t PopCnt(uint32_t v) const;
  static uint32_t PopCntCalc(uint32_t v);

  // State, for tests.
  int output_lead() const { return output_lead_; }
  int output_fill() const { return output_fill_; }
  int output_capacity() const { return output_capacity_; }
  // The offset chosen by the last step.
  int last_offset() const { return last_offset_; }

 private:
  void Step();
  int AppendPending(const int16_t*& pending, int& pending_frames);

  int32_t channels_ = 2;
  int32_t sample_rate_ = 48000;
  int32_t input_fill_ = 0;
  int32_t output_fill_ = kResetLead;
  int32_t output_lead_ = kResetLead;
  double rate_in_effect_ = 1.0;
  double requested_rate_ = 1.0;
  uint8_t* memory_ = nullptr;
  int16_t* input_ = nullptr;
  int16_t* output_ = nullptr;
  uint32_t* input_signs_ = nullptr;
  uint32_t* output_signs_ = nullptr;
  bool reset_requested_ = false;
  int32_t input_hop_ = 2000;
  int32_t input_need_ = 2800;
  int32_t input_capacity_ = 0;
  int32_t output_capacity_ = 0;
  uint32_t bit_count_[256];
  int last_offset_ = 0;
};
