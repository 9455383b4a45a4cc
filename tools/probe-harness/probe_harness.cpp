/*
 * Brings a probe from command-line text to a locked tuner, and reads the DTV dispatcher's queues
 * in the dispatcher's place. connect_driver has to succeed before tune, which sets source, service
 * and stream id, asks for the channel and polls for a lock. DtvPump runs two threads: one passes
 * sections to a callback under section_mu_, the other stores main-queue events under mu_ until
 * wait_main takes them. The separate locks let a slow section callback run without holding up
 * wait_main.
 */
#include "tools/probe-harness/probe_harness.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

namespace quarn::probe {

bool parse_number(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (std::isdigit(static_cast<unsigned char>(c))) d = c - '0';
        else if (hex && std::isxdigit(static_cast<unsigned char>(c))) d = std::tolower(c) - 'a' + 10;
        else return false;
        // The bound is tested after each digit, so v stays far below the 64-bit limit however long
        // the text is: "4294967296" fails on its last digit. *out is written only on success.
        v = v * (hex ? 16 : 10) + d;
        if (v > 0xFFFFFFFFu) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

bool parse_wave(const std::string& text, int* wave) {
    if (text == "1" || text == "terrestrial") *wave = 1;
    else if (text == "2" || text == "bs") *wave = 2;
    else if (text == "3" || text == "cs") *wave = 3;
    else return false;
    return true;
}

uint32_t device_mhz(const Tuning& t) {
    // A BS carrier of 11727 becomes 11727 - 10678 = 1049; a satellite value of 1049 is already
    // converted and passes unchanged.
    if (t.wave == 1 || t.mhz < 3000) return t.mhz;
    return t.mhz - kSatelliteConverterMhz;
}

bool connect_driver(std::string* error, int seconds) {
    MacPD_InitTuner(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The driver counts as ready only when all three hold: connection state 0, the client
    // connected and the socket link open.
    while (MacPD_getTunerConnectionState() != 0 || !UsbOstraDriverInterProcComm::isConnectedToServer() ||
           !UsbOstraDriverInterProcComm::isSocketLinkOpen()) {
        if (std::chrono::steady_clock::now() > deadline) {
            if (error) *error = "tuner not selected within " + std::to_string(seconds) + " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void disconnect_driver() { MacPD_shutdownTuner(); }

bool tune(const Tuning& t, uint16_t service_id, std::string* error) {
    DRTPF_PD_Tuner_SetSource(0, t.wave);
    DRTPF_PD_Tuner_SetServiceid(0, service_id);
    DRTPF_PD_Tuner_SetTsid(0, t.tsid);
    uint8_t locked = 0;
    // A failed call may leave `locked` unset or stale, so it is forced to 0 and the loop below
    // decides.
    if (DRTPF_PD_Tuner_SetChannel(0, device_mhz(t), &locked) != 0) locked = 0;
    // The tuner's lock poll takes "not locked" as final; a tuner still locking reports that
    // too, so keep asking for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (locked != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (DRTPF_PD_Tuner_GetSyncStatus(0, &locked) != 0) locked = 0;
    }
    if (locked != 1) {
        if (error) *error = "no lock on " + std::to_string(t.mhz) + " MHz";
        return false;
    }
    // Sent only after the lock, so a failed tune leaves the streaming side without a channel
    // notice.
    DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 1);
    return true;
}

bool DtvPump::start(SectionFn on_section) {
    // A queue that already exists is shared, not replaced; the pump then competes with its other
    // readers for events.
    if (gDtvQueue.load() <= 0) gDtvQueue = pmo_msgq_create(kModelEventSize, 200, "DtvDispatcher");
    if (gDtvSubQueue.load() <= 0) gDtvSubQueue = pmo_msgq_create(kModelEventSize, 200, "DtvDispatcherSub");
    if (gDtvQueue.load() <= 0 || gDtvSubQueue.load() <= 0) return false;
    on_section_ = std::move(on_section);
    {
        std::lock_guard<std::mutex> lk(section_mu_);
        drop_ = false;
    }
    // Cleared before the threads start, since both loops exit as soon as they see it set. Call
    // stop() before starting again: assigning to a joinable std::thread ends the process.
    stop_ = false;
    sub_ = std::thread([this] { run_sub(); });
    main_ = std::thread([this] { run_main(); });
    return true;
}

void DtvPump::drop_sections() {
    std::lock_guard<std::mutex> lk(section_mu_);
    drop_ = true;
}

void DtvPump::stop() {
    stop_ = true;
    // Each loop sees stop_ within about 50 ms, its read timeout, unless a section callback is
    // still running.
    if (sub_.joinable()) sub_.join();
    if (main_.joinable()) main_.join();
}

void DtvPump::run_sub() {
    while (!stop_) {
        _event_t e;
        if (pmo_msgq_read_timed(gDtvSubQueue.load(), &e, 50) != 1) continue;
        if (e.header.type == 0x2022000Fu) {
            std::lock_guard<std::mutex> lk(section_mu_);
            if (!drop_ && on_section_) on_section_(e);
        } else {
            pmo_printf("invalid event to sub task %08x\n", e.header.type);
        }
    }
}

void DtvPump::run_main() {
    while (!stop_) {
        _event_t e;
        if (pmo_msgq_read_timed(gDtvQueue.load(), &e, 50) != 1) continue;
        std::lock_guard<std::mutex> lk(mu_);
        events_.push_back(e);
        cv_.notify_all();
    }
}

bool DtvPump::wait_main(uint32_t type, _event_t* out, int ms) {
    std::unique_lock<std::mutex> lk(mu_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Events of other types stay queued in arrival order for later calls, and the scan
        // restarts after each wake-up.
        for (auto it = events_.begin(); it != events_.end(); ++it)
            if (it->header.type == type) {
                *out = *it;
                events_.erase(it);
                return true;
            }
        if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) return false;
    }
}

}  // namespace quarn::probe
