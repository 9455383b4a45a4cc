// Link-time fakes of the media-server back end's adaptors for the connection tests: every
// operation logs its call as "Name(arg,arg,...)" and answers fake().result (0 unless a test
// sets it), filling its outputs with fixed values the tests expect.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "tuner-server/proxy/models/cds_adaptor.h"
#include "tuner-server/proxy/models/media_server_adaptors.h"

namespace conn_fakes {

using Item = std::array<uint8_t, 480>;

struct Fake {
  std::mutex lock;
  std::vector<std::string> calls;
  uint32_t result = 0;
  std::string share_name = "share";
  std::vector<Item> list, err_list;
  Item otr{};
  X_ScheduledRecordingEventCallback event_callback = nullptr;
  ContainerUpdateMethod container_update = nullptr;
  uint32_t virtual_reads = 0;
};

Fake& fake();
void reset();
// The calls logged since the last reset (or take).
std::vector<std::string> take_calls();

template <typename T>
auto show(const T& v) {
  if constexpr (std::is_integral_v<T>)
    return +v;
  else if constexpr (std::is_pointer_v<T>)
    return std::string(v ? v : "(null)");
  else
    return v;
}

template <typename... A>
void log(const char* name, const A&... args) {
  std::ostringstream s;
  s << name << "(";
  [[maybe_unused]] const char* sep = "";
  ((s << sep << show(args), sep = ","), ...);
  s << ")";
  std::lock_guard<std::mutex> g(fake().lock);
  fake().calls.push_back(s.str());
}

// Sample records the fake content-directory adaptor hands out.
VideoBroadcastProperty sample_broadcast();
VideoItemProperty sample_item();
TunerInfoProperty sample_tuner_info();

}  // namespace conn_fakes
