// Picture and sound of the suite's players compared with FFmpeg's decode of the transport
// stream they played: luma PSNR of a picture (an X grab, a framebuffer read back) against the
// best-matching decoded frame, and the SNR of played PCM (a WAV sink's file) against the
// decoded audio once aligned by cross-correlation. The grab of a screen rectangle itself is
// x_windows.h's grabScreen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::testing {

// A picture's luma plane, row by row.
struct Luma {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y;
  bool empty() const { return y.empty(); }
};

// Luma (BT.601 weights) of RGB24 pixels (RGBA when bytesPerPixel is 4), top row first.
Luma lumaOfRgb(const std::vector<uint8_t>& pixels, int width, int height, int bytesPerPixel = 3);
// The rectangle (x, y, width, height) of a picture; empty when it does not lie inside.
Luma cropped(const Luma& picture, int x, int y, int width, int height);
// A picture file (PNG, or anything FFmpeg reads) as luma; empty when it cannot be read.
Luma readPicture(const std::string& path);

// Luma PSNR in dB of two pictures of one size (99 when equal, 0 when the sizes differ).
double lumaPsnr(const Luma& a, const Luma& b);

struct BestFrame {
  double psnr = 0;  // 0 when nothing was decoded
  int index = -1;   // the best frame's number in decode order
  int frames = 0;   // how many frames were compared
};
// Every video frame FFmpeg decodes of the service's programme in the transport stream, put
// into the picture's size by the filter chain (FFmpeg's -vf; "" scales to the picture's size),
// compared with the picture: the best one.
BestFrame bestMatchingFrame(const std::string& ts, int serviceId, const Luma& picture,
                            const std::string& filter = "");
// The filter chain that puts a decoded frame where the suite's video renderer puts it in an
// output of width x height: the picture 2 % larger than the output (the renderer's overscan),
// centred and cropped to the output, its YUV read as full range (the renderer's formula).
std::string rendererPlacement(int width, int height);

// 16-bit PCM, channels interleaved.
struct Pcm {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;
  bool empty() const { return samples.empty(); }
  size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// A WAV file of 16-bit PCM; empty when it is not one.
Pcm readWav(const std::string& path);
// FFmpeg's decode of the service's audio in the transport stream at that rate and channel count
// (the decode is written to `scratch`); empty when it failed.
Pcm decodeAudio(const std::string& ts, int serviceId, int rate, int channels, const std::string& scratch);

struct SoundMatch {
  double snrDb = 0;      // of the played window against the reference there, the gain fitted
  double gain = 0;       // the reference's scale that fits the window best
  long offset = -1;      // where the window begins in the (repeated) reference, in frames
  size_t start = 0;      // where the window begins in the played sound, in frames
  size_t windowFrames = 0;
};
// The SNR of `played` (a window of `seconds` from its loudest stretch) against `reference`,
// after finding the window's place in the reference by cross-correlation of the channels' mean.
// The reference is taken as looping (a tuner that plays its file again from the start). Both
// must have one rate; silence, or a window the reference does not contain, gives about 0 dB.
SoundMatch soundSnr(const Pcm& played, const Pcm& reference, double seconds = 1.0);

}  // namespace quarn::testing
