// What the probes that drive a running driver proxy share: one tuning convention for their
// command lines, the link to the driver proxy, tuning through the device layer, and a pump
// that stands in for the DTV dispatcher's two queues while no dispatcher runs.
//
// Tuning convention: --wave takes 1, 2, 3 or terrestrial, bs, cs; --mhz the carrier frequency
// as channels.json gives it (for BS and CS a value below 3,000 is taken as the frequency after
// the 10,678 MHz converter); numbers in decimal or 0x hex. In JSON output "wave" is always the
// number 1, 2 or 3.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tuner-server/events/model_event.h"

namespace quarn::probe {

inline constexpr uint32_t kSatelliteConverterMhz = 10678;

struct Tuning {
    int wave = 1;       // 1 terrestrial, 2 BS, 3 CS
    uint32_t mhz = 0;   // carrier frequency (satellite: after the converter when below 3,000)
    uint16_t tsid = 0;
};

// Decimal or 0x hex, the whole text; false otherwise or on overflow.
bool parse_number(const std::string& text, uint32_t* out);
// "1", "2", "3", "terrestrial", "bs", "cs".
bool parse_wave(const std::string& text, int* wave);
// The frequency the device layer's tuner takes: terrestrial as given, satellite after the
// converter.
uint32_t device_mhz(const Tuning& t);

// Connects the device layer's link to the running driver proxy and waits (up to `seconds`)
// until the tuner is selected. disconnect_driver() ends the link.
bool connect_driver(std::string* error, int seconds = 20);
void disconnect_driver();
// Tunes the viewing tuner and starts its stream towards the demux; false with *error.
bool tune(const Tuning& t, uint16_t service_id, std::string* error);

// Stands in for the DTV dispatcher's main and sub tasks: creates "DtvDispatcher" and
// "DtvDispatcherSub" when no one has, hands every "NOTIFY_DEMUX_RECEIVE_SECTION" of the sub
// queue to `on_section` (in place of the section manager), and keeps the main queue's events
// for wait_main. Both threads end in stop().
class DtvPump {
   public:
    using SectionFn = std::function<void(const _event_t&)>;
    DtvPump() = default;
    DtvPump(const DtvPump&) = delete;
    DtvPump& operator=(const DtvPump&) = delete;
    ~DtvPump() { stop(); }
    bool start(SectionFn on_section);
    // From here until the next start, sections are taken off the sub queue unseen. A section's
    // data belongs to the demux: call this before the demux shuts down, so that no callback
    // gives data back to a demux that is gone (returns once a callback under way is done).
    void drop_sections();
    void stop();
    // The first kept main-queue event of that type (removed), waiting up to ms.
    bool wait_main(uint32_t type, _event_t* out, int ms);

   private:
    void run_sub();
    void run_main();
    SectionFn on_section_;
    std::mutex section_mu_;  // held across a section callback
    bool drop_ = false;
    std::atomic<bool> stop_{false};
    std::thread sub_, main_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<_event_t> events_;
};

}  // namespace quarn::probe
