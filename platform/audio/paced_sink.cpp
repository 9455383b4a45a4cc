// The null and WAV sinks: nothing reaches a device; the queue paces the buffers at the sample
// rate on the monotonic clock, as a device would take them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/audio/audio_sink.h"

namespace quarn::audio {
namespace {

// Writes the low 16 bits, low byte first whatever the host's order, as WAV fields need. Through
// put32, 44100 (0xAC44) becomes 44 AC 00 00.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// Owns both descriptors: both are -1 for the null sink, and both are open for a WAV sink.
class PacedSink final : public AudioSink {
 public:
  PacedSink(const AudioStreamFormat& format, int wav, int times)
      : format_(format), wav_(wav), times_(times) {}
  ~PacedSink() override {
    if (wav_ >= 0) close(wav_);
    if (times_ >= 0) close(times_);
  }

  // Opens (or creates) the WAV file and its side file; false when either cannot be opened.
  static bool OpenFiles(const std::string& path, const AudioStreamFormat& format, int* wav, int* times) {
    *wav = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (*wav < 0) return false;
    *times = open((path + ".times").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (*times < 0) {
      close(*wav);
      return false;
    }
    // A file too short to hold the header is emptied and begun afresh. A longer one is kept with
    // the header it has, and its format is not compared with this queue's.
    if (lseek(*wav, 0, SEEK_END) < 44) {
      uint8_t h[44] = {};
      std::memcpy(h, "RIFF", 4);
      // The RIFF size leaves out its own first 8 bytes, so a file without samples counts 44 - 8 =
      // 36.
      put32(h + 4, 36);
      std::memcpy(h + 8, "WAVEfmt ", 8);
      put32(h + 16, 16);
      put16(h + 20, 1);
      put16(h + 22, format.channels);
      put32(h + 24, static_cast<uint32_t>(format.sample_rate));
      put32(h + 28, static_cast<uint32_t>(format.sample_rate) * format.bytes_per_frame());
      put16(h + 32, format.bytes_per_frame());
      put16(h + 34, format.bits_per_channel);
      std::memcpy(h + 36, "data", 4);
      put32(h + 40, 0);
      if (ftruncate(*wav, 0) != 0 || pwrite(*wav, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
        close(*wav);
        close(*times);
        return false;
      }
    }
    return true;
  }

  int Write(const uint8_t* data, size_t n, int64_t start_us, int64_t* pace_us) override {
    // For 4096 bytes of 16-bit stereo at 44100 Hz this is 1024 frames, 23219.95 us, rounded to
    // 23220. The pace is set before any file work, so the queue keeps time even when a write
    // fails.
    const double frames = static_cast<double>(n) / format_.bytes_per_frame();
    *pace_us = static_cast<int64_t>(frames * 1e6 / format_.sample_rate + 0.5);
    if (wav_ < 0) return kAudioQueueOk;
    // Looked up on each call, so the samples follow whatever the file already holds.
    const off_t end = lseek(wav_, 0, SEEK_END);
    if (end < 44 || write(wav_, data, n) != static_cast<ssize_t>(n)) return kAudioQueueErrSink;
    // Both sizes are patched after every buffer, so the header matches the data without a closing
    // step. A first buffer of 1920 bytes gives 1920 here and 1956 in the RIFF size.
    const uint32_t dataBytes = static_cast<uint32_t>(end - 44 + static_cast<off_t>(n));
    uint8_t size[4];
    put32(size, dataBytes + 36);
    if (pwrite(wav_, size, 4, 4) != 4) return kAudioQueueErrSink;
    put32(size, dataBytes);
    if (pwrite(wav_, size, 4, 40) != 4) return kAudioQueueErrSink;
    char line[128];
    // The first column is the byte offset of the buffer within the sample data, so a reader can
    // find its samples.
    const int len = std::snprintf(line, sizeof line, "%lld %zu %lld %u %u\n", static_cast<long long>(end - 44), n,
                                  static_cast<long long>(start_us), static_cast<unsigned>(format_.sample_rate),
                                  format_.channels);
    if (write(times_, line, static_cast<size_t>(len)) != len) return kAudioQueueErrSink;
    return kAudioQueueOk;
  }

 private:
  AudioStreamFormat format_;
  int wav_;
  int times_;
};

}  // namespace

std::unique_ptr<AudioSink> OpenPacedSink(const AudioStreamFormat& format, const std::string& wav_path) {
  int wav = -1, times = -1;
  // With an empty path both descriptors stay -1, and Write then only reports the pace.
  if (!wav_path.empty() && !PacedSink::OpenFiles(wav_path, format, &wav, &times)) return nullptr;
  return std::make_unique<PacedSink>(format, wav, times);
}

std::unique_ptr<AudioSink> OpenAudioSink(const AudioStreamFormat& format) {
  const char* choice = std::getenv("QUARN_AUDIO_SINK");
  const std::string sink = choice ? choice : "";
  if (sink == "null") return OpenPacedSink(format, "");
  // A bare "wav:" without a path does not match and ends as an unknown choice below; an empty
  // variable counts as unset.
  if (sink.rfind("wav:", 0) == 0 && sink.size() > 4) return OpenPacedSink(format, sink.substr(4));
  if (sink.empty() || sink == "alsa") return OpenAlsaSink(format);
  std::fprintf(stderr, "audio: unknown QUARN_AUDIO_SINK \"%s\"\n", sink.c_str());
  return nullptr;
}

}  // namespace quarn::audio
