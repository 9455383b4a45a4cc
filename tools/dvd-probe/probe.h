// dvd-probe's shared pieces: the JSON line writer, the walk of a program stream file and of an
// elementary video stream with the multiplexer's header parsers, and the commands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/mpeg_headers.h"
#include "platform/foundation/value.h"

namespace dvd_probe {

// One JSON line on standard output.
void emit(const quarn::Dictionary& line);
// A failure line {"error": what, "result": code} and exit status 1.
int failed(const std::string& what, int64_t result = 0);

// The structures of a program stream file in file order, each with its file position. The
// packet bytes are valid only during the call.
struct PsVisitor {
  std::function<void(int64_t pos, const MPEG_PACK_DATA&)> pack;
  std::function<void(int64_t pos, const SYSTEM_HEADER_DATA&)> system_header;
  std::function<void(int64_t pos, const MPEG_PACKET_DATA&, const uint8_t* packet)> packet;
};
// Walks the file through the multiplexer's file layer; 0 or the failing result (a file that
// holds no pack header is -50).
int32_t walk_program_stream(const std::string& path, const PsVisitor& visit);

// The units of an elementary video stream as they are complete: sequence headers (with the
// sequence extension when it follows), groups of pictures and pictures, each at its offset in
// the stream.
class VideoWalker {
 public:
  struct Unit {
    uint32_t code;  // 0x1B3, 0x1B8, 0x100
    int64_t offset;
    SEQEXT_INFO sequence;  // for 0x1B3
    PICEXT_INFO picture;   // for 0x100
  };
  explicit VideoWalker(std::function<void(const Unit&)> on_unit) : on_unit_(std::move(on_unit)) {}
  void Feed(const uint8_t* data, size_t length);
  // The end of the stream: what is left is walked as it stands.
  void Finish();

 private:
  void Walk(bool at_end);

  std::function<void(const Unit&)> on_unit_;
  std::vector<uint8_t> window_;
  int64_t window_offset_ = 0;  // stream offset of window_[0]
  uint32_t version_ = 0;
};

int headers_command(const std::vector<std::string>& args);
int convert_command(const std::vector<std::string>& args);
int audio_command(const std::vector<std::string>& args);
int packs_command(const std::vector<std::string>& args);
int judge_command(const std::vector<std::string>& args);
int ifo_command(const std::vector<std::string>& args);
int ifo_new_command(const std::vector<std::string>& args);
int vro_command(const std::vector<std::string>& args);
int mux_command(const std::vector<std::string>& args);
int mux_files_command(const std::vector<std::string>& args);
int detect_command(const std::vector<std::string>& args);
int timemap_command(const std::vector<std::string>& args);

// A management information file that does not parse: exit status 2 without the usage text.
constexpr int kParseFailed = 102;
bool read_whole(const std::string& path, std::vector<uint8_t>* bytes);
// Writes the serialised image (no padding); 0, or the status of a failure line.
int write_image(const class RTR_VMG& vmg, const std::string& path);

}  // namespace dvd_probe
