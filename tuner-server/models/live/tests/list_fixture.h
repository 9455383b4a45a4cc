// Channel lists for tests of the live models: the simulated tuner's channel map (a tsgen
// channels.json) read back, and the saved channel and service items of its terrestrial and BS
// streams written as a scan of that broadcast leaves them, so the models find them at start.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace live_lists {

struct MapService {
    uint16_t sid, pmt, video, audio;
    uint8_t type;
};
struct MapStream {
    uint8_t wave;
    int channel;
    uint16_t tsid, onid;
    uint8_t key;
    std::vector<MapService> services;
};

inline std::vector<MapStream> read_map(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    picojson::value root;
    std::vector<MapStream> out;
    if (!picojson::parse(root, text.str()).empty()) return out;
    for (const picojson::value& ts : root.get("transport_streams").get<picojson::array>()) {
        MapStream s{};
        const std::string wave = ts.get("wave").get<std::string>();
        s.wave = wave == "bs" ? 2 : wave == "cs" ? 3 : 1;
        s.channel = int(ts.get("channel").get<double>());
        s.tsid = uint16_t(ts.get("transport_stream_id").get<double>());
        s.onid = uint16_t(ts.get("original_network_id").get<double>());
        s.key = uint8_t(ts.get("remote_control_key_id").get<double>());
        for (const picojson::value& sv : ts.get("services").get<picojson::array>())
            s.services.push_back({uint16_t(sv.get("service_id").get<double>()),
                                  uint16_t(sv.get("pmt_pid").get<double>()),
                                  uint16_t(sv.get("video_pid").get<double>()),
                                  uint16_t(sv.get("audio_pid").get<double>()),
                                  uint8_t(sv.get("service_type").get<double>())});
        out.push_back(s);
    }
    return out;
}

// The saved channel and service items of both waves, as a scan of the broadcast leaves them.
inline void save_lists(const std::vector<MapStream>& map) {
    for (uint8_t wave : {uint8_t(1), uint8_t(2)}) {
        std::vector<DtvChannelInfo> channels;
        std::vector<DtvServiceInfo> services;
        for (const MapStream& s : map) {
            if (s.wave != wave) continue;
            DtvChannelInfo c{};
            c.nid = s.onid;
            c.tsid = s.tsid;
            c.remote_control_key_id = wave == 1 ? s.key : 0;
            c.area_code = wave == 1 ? uint16_t(s.services.front().sid >> 10) : 0;
            // UHF channel n is scan index n + 50; a BS transponder is its own number.
            c.frequencyIndex = uint8_t(wave == 1 ? s.channel + 50 : s.channel);
            if (wave == 2) {
                BandInfo b{};
                c.frequencyMHz = DRTPF_Model_DtvScanner_GetBandInfo(uint32_t(s.channel), &b, 2);
            }
            c.numberOfServiceData = uint8_t(s.services.size());
            for (size_t n = 0; n < s.services.size(); n++) {
                const MapService& m = s.services[n];
                DtvServiceInfo v{};
                v.channelInfoIndex = uint16_t(channels.size());
                v.service_id = m.sid;
                v.service_type = m.type;
                // Terrestrial: the three-digit number is key × 10 + the service's place + 1.
                v.direct_selection_number = wave == 1 ? uint16_t(s.key * 10 + n + 1) : m.sid;
                v.fourColumnNumber = v.direct_selection_number;
                services.push_back(v);
            }
            channels.push_back(c);
        }
        const char* cn = wave == 1 ? "/data/TRChannelInfoList.dat" : "/data/BSChannelInfoList.dat";
        const char* sn = wave == 1 ? "/data/TRServiceInfoList.dat" : "/data/BSServiceInfoList.dat";
        MacPD_SaveData(cn, channels.data(), uint32_t(channels.size() * 36));
        MacPD_SaveData(sn, services.data(), uint32_t(services.size() * 36));
    }
}

}  // namespace live_lists
