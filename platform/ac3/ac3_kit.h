// The AC-3 encoder kit as the disc writer's AC-3 interface calls it: a call record naming the
// function (0 initialise, 17 encode one frame), the parameter list of the frame and the kit
// instance; the result is a status (0 success) and the frame's length in 16-bit words. The
// frame is written at the output pointer as host-order 16-bit words, so that swapping each
// word gives the A/52 byte order (0x0B 0x77 first).
#pragma once

#include <cstdint>

namespace platform_ac3 {

enum KitFunction : int32_t { kKitInitialise = 0, kKitEncodeFrame = 17 };

// Kit channels, the order of the channel pointers: left, centre, right, left surround, right
// surround, low-frequency effects.
enum KitChannel : int32_t { kKitL = 0, kKitC = 1, kKitR = 2, kKitLs = 3, kKitRs = 4, kKitLfe = 5 };

struct KitParams {
  int32_t count;                  // 10 (two-channel build) or 11 (5.1 build)
  const double* const* channels;  // six pointers, each to 1536 samples at its stride (full scale 1.0)
  const int32_t* strides;         // six strides, in doubles
  const int32_t* zeros;           // six words, 0
  int32_t config;                 // acmod + LFE x 8 + fscod x 4096 + flag x 2048 + flag x 1024
  int32_t zero;
  int32_t frame_size;             // bit-rate code x 512, + 256 for a padded frame at 44.1 kHz
  int32_t config2;                // (count 11) flag x 1024
  double unused[2];
  uint16_t* output;               // room for the largest frame, 1920 words
};

struct KitInstance;

struct KitCall {
  int32_t function;
  KitParams* params;  // null for initialise
  int16_t argument;
  KitInstance* instance;
};

// Status values: 0 success; 1 the encoder's frame size differs from the frame-size word (44.1
// kHz padding); 2 a configuration the encoder cannot code; 3 the encoder failed.
struct KitResult {
  int32_t status;
  int32_t words;
};

KitInstance* CreateKit();
void DestroyKit(KitInstance* kit);
KitResult CallKit(const KitCall& call);

// What the encoder codes for a configuration word: its A/52 acmod (1+1, which the encoder has
// not, is coded as 2/0 with the first channel left and the second right).
int32_t CodedAcmod(int32_t config);

}  // namespace platform_ac3
