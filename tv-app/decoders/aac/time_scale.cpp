/*
 * Changes the speed of interleaved 16-bit PCM without changing its pitch, by overlapping segments
 * of the input at positions where the signs of the samples agree best. Transform gathers input
 * until a segment and a hop are held, lets Step splice it into the output store, and hands out
 * frames from the front of that store. The lead is the position of the latest splice before its
 * search offset, counted from the front; it grows with each step and shrinks with each output.
 * SetRate and InitializeBuffer only leave requests, which the next Transform that passes its
 * checks carries out.
 */
#include "tv-app/decoders/aac/time_scale.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kAlign = 16;

// Works because kAlign is a power of two: 17 becomes 32, and 16 stays 16.
size_t align_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// Words of sign bits for a store of the given samples, plus one so that reading a pair of words
// at the last frame stays inside the array.
int32_t sign_words(int32_t samples) { return (samples + 31) / 32 + 1; }

}  // namespace

CTimeScaleManager* CTimeScaleManager::CreateInstance() { return new (std::nothrow) CTimeScaleUnit(); }

void CTimeScaleManager::DestroyInstance(CTimeScaleManager* unit) { delete unit; }

CTimeScaleUnit::CTimeScaleUnit() {
  for (uint32_t v = 0; v < 256; ++v) bit_count_[v] = PopCntCalc(v);
}

CTimeScaleUnit::~CTimeScaleUnit() { std::free(memory_); }

bool CTimeScaleUnit::SetRate(double rate) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(rate >= 0.1 && rate <= 3.5)) return false;
  requested_rate_ = rate;
  return true;
}

void CTimeScaleUnit::InitializeBuffer() { reset_requested_ = true; }

// Adds neighbouring bits into pairs, pairs into nibbles and nibbles into bytes; the multiplication
// sums the four bytes in the top one. For 0xF0 the steps give 0xA0, 0x40 and 0x04, so the result
// is 4.
uint32_t CTimeScaleUnit::PopCntCalc(uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0Fu;
  return (v * 0x01010101u) >> 24;
}

uint32_t CTimeScaleUnit::PopCnt(uint32_t v) const {
  return bit_count_[v & 0xFF] + bit_count_[(v >> 8) & 0xFF] + bit_count_[(v >> 16) & 0xFF] + bit_count_[v >> 24];
}

void CTimeScaleUnit::ExtractSigns(uint32_t* words, const int16_t* samples, int frames, int step) {
  const int n = (frames + 31) / 32;
  // Clears one word more than the frames need, because GetSign may read the word after the last
  // one.
  std::memset(words, 0, sizeof(uint32_t) * static_cast<size_t>(n + 1));
  for (int k = 0; k < frames; ++k) {
    if (samples[static_cast<size_t>(k) * static_cast<size_t>(step)] < 0) words[k >> 5] |= 1u << (31 - (k & 31));
  }
}

uint32_t CTimeScaleUnit::GetSign(const uint32_t* words, int bit_offset) {
  const int w = bit_offset >> 5, s = bit_offset & 31;
  // Handled apart because shifting a 32-bit value by 32 is undefined.
  if (s == 0) return words[w];
  return (words[w] << s) | (words[w + 1] >> (32 - s));
}

// Makes sure that one block holds both sample stores and both sign arrays. Channels, rate, hop and
// input need must be set before the call, as the sizes follow from them.
int CTimeScaleUnit::createMemory() {
  const int32_t ch = channels_;
  const int32_t in_cap = input_need_ * ch;
  // The regulation keeps the lead at or below 30000 frames between calls; the steps of one call
  // can each add 2000 and splice 2399 + 2800 frames beyond it, and the copy of one call's output
  // reads from the front. The store covers all of that, so no step writes past it.
  const int32_t steps_per_call = 1 + (kMaxFrames - 1) / input_hop_;
  // At rate 0.5 the hop is 1000 frames, so a call can take 1 + 1023 / 1000 = 2 steps and hands out
  // 2048 frames.
  const int32_t call_output = static_cast<int32_t>(kMaxFrames / rate_in_effect_ + 0.5);
  const int32_t largest = kMaxLead + kOutputHop * steps_per_call + kSearchHigh + kSegment + call_output;
  const int32_t nominal = static_cast<int32_t>(ch * 12288 / rate_in_effect_ + ch * kResetLead + 0.5);
  const int32_t out_cap = std::max(nominal, largest * ch);
  if (memory_ && in_cap <= input_capacity_ && out_cap <= output_capacity_) return 0;
  // Neither store ever shrinks, so changing back and forth between settings soon stops allocating.
  const int32_t new_in = std::max(in_cap, input_capacity_), new_out = std::max(out_cap, output_capacity_);
  std::free(memory_);
  // Pointers and capacities are cleared before the allocation. If that fails, the null memory_
  // makes the next Transform try again.
  memory_ = nullptr;
  input_ = output_ = nullptr;
  input_signs_ = output_signs_ = nullptr;
  input_capacity_ = output_capacity_ = 0;
  const size_t in_bytes = align_up(sizeof(int16_t) * static_cast<size_t>(new_in));
  const size_t out_bytes = align_up(sizeof(int16_t) * static_cast<size_t>(new_out));
  const size_t in_sign_bytes = align_up(sizeof(uint32_t) * static_cast<size_t>(sign_words(new_in)));
  const size_t out_sign_bytes = align_up(sizeof(uint32_t) * static_cast<size_t>(sign_words(new_out)));
  const size_t total = in_bytes + out_bytes + in_sign_bytes + out_sign_bytes;
  // aligned_alloc expects a size that is a multiple of the alignment.
  auto* block = static_cast<uint8_t*>(std::aligned_alloc(kAlign, align_up(total)));
  if (!block) return -10;
  memory_ = block;
  input_ = reinterpret_cast<int16_t*>(block);
  output_ = reinterpret_cast<int16_t*>(block + in_bytes);
  input_signs_ = reinterpret_cast<uint32_t*>(block + in_bytes + out_bytes);
  output_signs_ = reinterpret_cast<uint32_t*>(block + in_bytes + out_bytes + in_sign_bytes);
  input_capacity_ = new_in;
  output_capacity_ = new_out;
  return 0;
}

int CTimeScaleUnit::initBuffer() {
  if (createMemory() != 0) return -10;
  input_fill_ = 0;
  // Fill and lead start out equal, so the first step finds no old sound to overlap.
  output_fill_ = kResetLead;
  output_lead_ = kResetLead;
  std::memset(input_, 0, sizeof(int16_t) * static_cast<size_t>(input_capacity_));
  // The zeros are the silence played first. They also fill the gap between the old fill and the
  // first splice, which lies beyond it.
  std::memset(output_, 0, sizeof(int16_t) * static_cast<size_t>(output_capacity_));
  reset_requested_ = false;
  return 0;
}

// Fills the input store up to input_need_ and no further, which keeps it within its capacity. The
// caller's pointer and count move on, so a second call takes what was left.
int CTimeScaleUnit::AppendPending(const int16_t*& pending, int& pending_frames) {
  const int n = std::min(pending_frames, input_need_ - input_fill_);
  if (n <= 0) return 0;
  std::memcpy(input_ + static_cast<size_t>(input_fill_) * channels_, pending,
              sizeof(int16_t) * static_cast<size_t>(n) * channels_);
  pending += static_cast<size_t>(n) * channels_;
  pending_frames -= n;
  input_fill_ += n;
  return n;
}

void CTimeScaleUnit::Step() {
  const int ch = channels_;
  ExtractSigns(input_signs_, input_, input_fill_, ch);
  ExtractSigns(output_signs_, output_, output_fill_, ch);

  // Lower than any score, so the first candidate with one is always taken.
  float best = -2147483648.0f;
  int winner = kSearchLow;
  for (int i = kSearchLow; i <= kSearchHigh; ++i) {
    const int e = output_lead_ + kOutputHop + i;
    // Frames of old output that the new segment would overlap. A step with offset w leaves 800 + w
    // - i for the next candidate i: after -400, candidate -400 overlaps 800 frames and candidate 0
    // overlaps 400.
    const int f = output_fill_ - e;
    float score;
    if (f < 0) {
      // Without overlap there is nothing to compare. The score is neutral: a positive match beats
      // it and a negative one doesn't.
      score = -0.0f;
    } else if (f == 0) {
      continue;  // 0 / 0: never better than anything
    } else {
      const int frames = std::min(f, input_fill_);  // the overlap never exceeds the input held
      const int full = frames >> 5, rest = frames & 31;
      int differ = 0;
      for (int w = 0; w < full; ++w)
        differ += static_cast<int>(PopCnt(GetSign(output_signs_, e + 32 * w) ^ input_signs_[w]));
      if (rest) {
        // Keeps only the frames inside the overlap: 8 remaining frames give 0xFF000000. A rest of
        // 0 would shift by 32 and is excluded above.
        const uint32_t mask = ~0u << (32 - rest);
        differ += static_cast<int>(PopCnt((GetSign(output_signs_, e + 32 * full) ^ input_signs_[full]) & mask));
      }
      // Runs from 1 when all signs agree to -1 when none do. 100 differing signs in 800 frames
      // give (800 - 200) / 800 = 0.75.
      score = static_cast<float>(f - 2 * differ) / static_cast<float>(f);
    }
    if (score > best) {
      best = score;
      winner = i;
    }
  }
  last_offset_ = winner;

  const int l = output_lead_ + kOutputHop + winner;
  const int h = output_fill_ - l;
  const int fade = std::min(std::max(h, 0), kSegment);
  int16_t* out = output_ + static_cast<size_t>(l) * ch;
  for (int j = 0; j < fade; ++j) {
    for (int c = 0; c < ch; ++c) {
      const size_t o = static_cast<size_t>(j) * ch + c;
      // The old sound fades out over h frames while the new one fades in; at j = 0 the old sample
      // is kept whole. The products are 32 bits wide so that they can't overflow.
      out[o] = static_cast<int16_t>((static_cast<int32_t>(out[o]) * (h - j) + static_cast<int32_t>(input_[o]) * j) / h);
    }
  }
  std::memcpy(out + static_cast<size_t>(fade) * ch, input_ + static_cast<size_t>(fade) * ch,
              sizeof(int16_t) * static_cast<size_t>(kSegment - fade) * ch);
  // The store now ends with this segment. The lead moves by the fixed hop and not by the winning
  // offset, so the offsets don't add up over time.
  output_fill_ = l + kSegment;
  output_lead_ += kOutputHop;

  // Can't go below zero, as input_need_ is at least the hop. At rate 1.1 a step needs 2800 frames
  // and drops 2200, so 600 are used again; at 1.5 it drops all 3000.
  input_fill_ -= input_hop_;
  std::memmove(input_, input_ + static_cast<size_t>(input_hop_) * ch,
               sizeof(int16_t) * static_cast<size_t>(input_fill_) * ch);
}

int CTimeScaleUnit::Transform(int channels, int sample_rate, const int16_t* input, int frame_count, int16_t* output,
                              int& output_frames) {
  output_frames = 0;
  if (!input) return -1;
  if (frame_count == 0) return 0;
  if (frame_count < 0 || frame_count > kMaxFrames) return -2;
  const int produce = static_cast<int>(frame_count / requested_rate_ + 0.5);
  if (!output) {
    output_frames = produce;
    return 0;
  }
  // A value equal to the stored one was checked when it was stored. Both checks come before either
  // value is stored, so a refused call leaves the stream as it was.
  if (channels != channels_ && (channels < 1 || channels > 6)) return -3;
  if (sample_rate != sample_rate_ && sample_rate < 1) return -4;
  bool changed = false;
  if (channels != channels_) {
    channels_ = channels;
    changed = true;
  }
  if (sample_rate != sample_rate_) {
    sample_rate_ = sample_rate;
    changed = true;
  }
  if (requested_rate_ != rate_in_effect_) {
    // Set before initBuffer, because createMemory works out its sizes from these three values.
    rate_in_effect_ = requested_rate_;
    input_hop_ = static_cast<int32_t>(requested_rate_ * kOutputHop);
    input_need_ = std::max(input_hop_, kSegment);
    if (initBuffer() != 0) return -10;
  } else if (changed || reset_requested_ || !memory_) {
    if (initBuffer() != 0) return -10;
  }

  const int ch = channels_;
  const int16_t* pending = input;
  int pending_frames = frame_count;
  AppendPending(pending, pending_frames);
  // Ends with less than input_need_ held, which also means that no input is pending. The output is
  // written only after that, so it may overlap the input.
  while (input_fill_ >= input_need_) {
    Step();
    AppendPending(pending, pending_frames);
  }

  std::memcpy(output, output_, sizeof(int16_t) * static_cast<size_t>(produce) * ch);

  const int lead = output_lead_;
  if (lead > kMaxLead) {
    // Skips ahead to bring the lead back to its starting value: from 30100 it drops 25100 frames.
    // The output just copied is part of that skip.
    const int drop = lead - kResetLead;
    output_fill_ -= drop;
    std::memmove(output_, output_ + static_cast<size_t>(drop) * ch,
                 sizeof(int16_t) * static_cast<size_t>(output_fill_) * ch);
    output_lead_ = kResetLead;
  } else if (lead < produce) {
    // Keeps the distance between lead and fill, so the next step finds the same overlap. With a
    // lead of 600 and 683 frames handed out, the content moves back by 4400 frames.
    output_fill_ = output_fill_ - lead + kResetLead;
    if (lead < kResetLead) {
      // The content moves back; the frames at the front keep what they held and play again.
      const int shift = kResetLead - lead;
      std::memmove(output_ + static_cast<size_t>(shift) * ch, output_,
                   sizeof(int16_t) * static_cast<size_t>(output_fill_ - shift) * ch);
    } else {
      // Reached only when a call hands out more than kResetLead frames, which takes a rate of
      // about 0.2 or less.
      const int shift = lead - kResetLead;
      std::memmove(output_, output_ + static_cast<size_t>(shift) * ch,
                   sizeof(int16_t) * static_cast<size_t>(output_fill_) * ch);
    }
    output_lead_ = kResetLead;
  } else {
    // The usual case: the frames handed out leave the front, and fill and lead move down with
    // them.
    output_fill_ -= produce;
    output_lead_ -= produce;
    std::memmove(output_, output_ + static_cast<size_t>(produce) * ch,
                 sizeof(int16_t) * static_cast<size_t>(output_fill_) * ch);
  }
  output_frames = produce;
  return 0;
}
