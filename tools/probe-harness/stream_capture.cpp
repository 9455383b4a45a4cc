/*
 * Sets up and starts the streaming device, copies its output to a file until the time is up, then
 * stops it. Once streaming has started, each way out stops it again.
 */
#include "tools/probe-harness/stream_capture.h"

#include <chrono>
#include <cstdio>

#include "tuner-server/device/live/tessim.h"

namespace quarn::probe {

bool capture_live_stream(uint32_t source, uint16_t service_id, double seconds, const std::string& path,
                         uint64_t* bytes, std::string* error) {
    if (bytes) *bytes = 0;
    pd_tessim_ctrl_transcode_setting_t s{};
    s.input_source = source;
    s.service_id = service_id;
    s.width = 1440;
    s.height = 1080;
    s.bitrate = s.maxBitrate = 8000;
    s.aveBitrate = 6000;
    s.minBitrate = 4000;
    s.dualMonoral = 9;
    if (DRTPF_PD_Tessim_SetTranscodeSetting(&s) != 0) {
        if (error) *error = "the streaming device refused the live setting";
        return false;
    }
    if (DRTPF_PD_Tessim_StartStreaming(nullptr, nullptr, nullptr, nullptr, 0) != 0) {
        if (error) *error = "the streaming device did not start";
        return false;
    }
    // Opened after the start, so a failure here has to stop the stream before returning.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        DRTPF_PD_Tessim_StopStreaming(nullptr, nullptr);
        if (error) *error = "cannot write " + path;
        return false;
    }
    uint64_t written = 0;
    bool ok = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline && ok) {
        uint8_t* data = nullptr;
        uint8_t* second = nullptr;
        int32_t length = 0;
        if (DRTPF_PD_Tessim_ReadStreamData(&data, &second, &length, 0) != 0 || !data || length <= 0) continue;
        // Only whole units are taken: a 400-byte block gives those at 0 and 192, and its last 16
        // bytes are ignored. The +4 steps over the timestamp to the 0x47 sync byte.
        for (int32_t at = 0; at + 192 <= length; at += 192) {
            const uint8_t* packet = data + at + 4;
            if (packet[0] != 0x47) continue;
            const uint16_t pid = uint16_t((packet[1] & 0x1F) << 8 | packet[2]);
            if (pid == 0x1FFF) continue;
            if (std::fwrite(packet, 1, 188, out) != 188) {
                ok = false;
                break;
            }
            written += 188;
        }
    }
    DRTPF_PD_Tessim_StopStreaming(nullptr, nullptr);
    // fclose flushes buffered data, so a full disk may show up only here.
    if (std::fclose(out) != 0) ok = false;
    // Set on a failed write too, counting the whole packets accepted until then.
    if (bytes) *bytes = written;
    if (!ok && error) *error = "writing " + path + " failed";
    return ok;
}

}  // namespace quarn::probe
