// The receiver platform adapter (VantorPdLayer, which owns the platform layer CPDLayer) on the
// probe's test transport, built one way for every mode that runs on the real platform layer
// (`platform`, `core`, `download`): receiver type 258 (full-segment) unless told, the null audio sink, a
// surface for the stream player, the transport lent as the tuner's optional object. With a
// file the transport plays the transport-stream files of the channels.json beside it, keyed by
// the tuning values; with a URL every tuning takes the HTTP stream.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/receiver-probe/probe_transport.h"
#include "tv-app/receiver-control/clients/vantor_pd_layer.h"

namespace quarn::receiver_probe {

class ProbePlatform : public IReceiverObserver {
 public:
  ProbePlatform() = default;
  ~ProbePlatform() override;
  ProbePlatform(const ProbePlatform&) = delete;
  ProbePlatform& operator=(const ProbePlatform&) = delete;

  // Exactly one of url and path. False, with the reason on stderr, when the map cannot be read,
  // does not list the file, or the adapter does not start. printNotes: every receiver note is
  // printed as {"note":type,"sub","word1","word2"}. receiverType: the receiver's creation type.
  bool open(const std::string& url, const std::string& path, bool printNotes, int32_t receiverType = 258);
  // Terminates the adapter (the platform layer and its clients); also done by the destructor.
  void close();

  VantorPdLayer& adapter() { return adapter_; }
  IPDLayer* layer() { return adapter_.platformLayer(); }
  // With a file: its transport stream as channels.json gives it (broadcast type, tuning value,
  // transport_stream_id); with a URL: BS, frequency 1, id 0 (every tuning locks).
  const MappedStream& stream() const { return stream_; }
  // The transport streams of the map (file mode; empty with a URL).
  const std::map<int32_t, MappedStream>& streams() const { return map_; }
  // True once the stream player reported the end of the stream, false after `limit`.
  bool waitEnd(std::chrono::milliseconds limit);

  uint32_t notify(const note_msg_t* m) override;

 private:
  std::unique_ptr<ProbeTransport> transport_;
  ControlSettingLoader loader_;
  VantorPdLayer adapter_;
  bool open_ = false;
  bool print_ = false;
  MappedStream stream_;
  std::map<int32_t, MappedStream> map_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

// One JSON line on stdout, whole, from any thread.
void print_json_line(const std::string& line);

}  // namespace quarn::receiver_probe
