// The live player's companions after a selection on the simulated tuner: captions and
// superimposed text reaching the model dispatcher, the clock from the stream's TOT, the
// alternative service, component selection and parental control, with the whole reception
// running in this process.
#include "tuner-server/models/live/tests/aribb24_text.h"
#include "tuner-server/models/live/tests/live_player_fixture.h"

#include <cstddef>

#include <cstdio>
#include <set>
#include <string>

#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/caAlternative/ca_alternative.h"
#include "tuner-server/models/live/model/dtv/caption/caption_manager.h"
#include "tuner-server/models/live/model/dtv/parentalControl/parental_control.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

using live_test::eventually;
using live_test::MapStream;

// One caption update as the observer saw it. The text is copied out as UTF-8 inside the callback,
// so the tests never touch the CaptionTransfer afterwards. Kind 0 is checked against the captions
// of caption_record(0), kind 1 against the superimposed text of caption_record(1).
struct Shown {
    uint32_t kind;
    uint8_t update;
    std::string text;
};
// The observer is a plain function with no fixture behind it, so its results live at namespace
// scope. They outlive each test, which is why SetUp empties them. The mutex covers updates that
// arrive while a test polls.
std::mutex g_shown_mu;
std::vector<Shown> g_shown;

void on_caption(uint32_t kind, const CaptionTransfer* t, void*) {
    std::lock_guard<std::mutex> lk(g_shown_mu);
    g_shown.push_back({kind, t->updateKind, caption_transfer_text_utf8(t)});
}

// Only the low byte of the rating counts: 0x0005 gives 1 (restrict), 0x0100 and 0 give 0 (allow).
// This lets one judgement pass the unrated BS service and stop the rated one.
uint32_t restrict_rated(uint32_t rating, uint8_t) { return (rating & 0xFF) != 0 ? 1 : 0; }

// The transport-stream file and the service name of a service, from channels.json.
struct ServiceFile {
    std::string path, name;
    uint32_t packet = 188;
};
// An id that is not in the map leaves path and name empty, so callers check the name before using
// the result. The packet size belongs to the whole broadcast and is filled in either way.
ServiceFile service_file(uint16_t sid) {
    const std::string map = quarn::tuner_sim::settings().map_path;
    std::ifstream in(map);
    std::stringstream text;
    text << in.rdbuf();
    picojson::value root;
    picojson::parse(root, text.str());
    ServiceFile out;
    out.packet = uint32_t(root.get("packet_size").get<double>());
    // Keeps the trailing slash: "a/b/channels.json" gives "a/b/". With no slash at all, npos + 1
    // wraps to 0 and the directory is empty, so the file name is used relative to the working
    // directory.
    const std::string dir = map.substr(0, map.find_last_of('/') + 1);
    for (const picojson::value& ts : root.get("transport_streams").get<picojson::array>())
        for (const picojson::value& sv : ts.get("services").get<picojson::array>())
            if (uint16_t(sv.get("service_id").get<double>()) == sid) {
                out.path = dir + ts.get("file").get<std::string>();
                out.name = sv.get("name").get<std::string>();
            }
    return out;
}

// The PES packets of one PID in a transport-stream file, reassembled from its packets.
std::vector<std::vector<uint8_t>> pes_of(const ServiceFile& f, uint16_t pid) {
    std::ifstream in(f.path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> cur;
    // Bytes in front of the 188-byte packet when the file stores larger units: 192 gives a skew of
    // 4, 188 gives 0. A cut-off unit at the end of the file is left out by the loop condition, so
    // p[187] is always inside the buffer.
    const size_t skew = f.packet - 188;
    for (size_t at = 0; at + f.packet <= all.size(); at += f.packet) {
        const uint8_t* p = all.data() + at + skew;
        // The PID is 13 bits over two bytes: 0x0103 is 0x01 in the low five bits of p[1] and 0x03
        // in p[2]. Bit 0x10 of p[3] marks a payload; packets without one have nothing to add.
        if ((((p[1] & 0x1F) << 8) | p[2]) != pid || !(p[3] & 0x10)) continue;
        size_t h = 4;
        // The adaptation field is its length byte plus p[4] bytes, so the payload starts at 5 +
        // p[4]. With p[4] = 183 that is 188 and nothing is left; the next check also keeps a
        // larger length from producing a reversed range.
        if (p[3] & 0x20) h = 5 + p[4];
        if (h >= 188) continue;
        // The unit-start bit begins a new PES and drops an unfinished one. Continuation packets
        // are ignored while cur is empty, that is, before the first start and after a finished
        // PES.
        if (p[1] & 0x40) {
            cur.assign(p + h, p + 188);
        } else if (!cur.empty()) {
            cur.insert(cur.end(), p + h, p + 188);
        }
        if (cur.size() >= 6) {
            // The length field counts the bytes after the six-byte header: 0x00B2 is 178, so the
            // PES is 184 bytes in all. Whatever follows in the last packet is cut off, so the
            // decoder gets exactly one PES.
            const size_t total = size_t((cur[4] << 8) | cur[5]) + 6;
            if (cur.size() >= total) {
                cur.resize(total);
                out.push_back(cur);
                cur.clear();
            }
        }
    }
    return out;
}

using live_test::aribb24_text;

// Wraps the live player's fixture with the caption observer and the parental judgement, both of
// which are set through free functions and so have to be put back by hand after each test.
class Companions : public live_test::LivePlayer {
   protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lk(g_shown_mu);
            g_shown.clear();
        }
        // Registered before the reception starts, because the caption test expects the very first
        // update of each kind to be in the record.
        caption_set_update_observer(on_caption, nullptr);
        LivePlayer::SetUp();
    }
    void TearDown() override {
        // The harness stops first, so the observer stays in place for as long as the models run.
        // Clearing the judgement keeps one test's restriction out of the next.
        LivePlayer::TearDown();
        caption_set_update_observer(nullptr, nullptr);
        ParentalControl_SetJudgement(nullptr);
    }
    // The state of both caption filters and records and every update so far, for failure messages.
    // GoogleTest evaluates the streamed text only when the assertion fails, so the values are
    // those at the time of failure.
    static std::string describe() {
        uint32_t d0 = 0, c0 = 0, d1 = 0, c1 = 0;
        Demux_GetFilterCounters(0, &d0, &c0);
        Demux_GetFilterCounters(1, &d1, &c1);
        uint8_t st0 = 0, st1 = 0;
        Demux_GetFilterStatus(0, &st0);
        Demux_GetFilterStatus(1, &st1);
        std::string out = "pes filters delivered " + std::to_string(d0) + "/" + std::to_string(d1) + " status " +
                          std::to_string(st0) + "/" + std::to_string(st1) + "; records " + std::to_string(caption_record(0).state) + "/" +
                          std::to_string(caption_record(1).state) + " pid " + std::to_string(caption_record(0).pid) + ";";
        for (const Shown& s : shown())
            out += " {" + std::to_string(s.kind) + "," + std::to_string(s.update) + ",\"" + s.text + "\"}";
        return out;
    }
    // Returns a copy, so predicates and assertions run without holding the lock the observer
    // needs.
    static std::vector<Shown> shown() {
        std::lock_guard<std::mutex> lk(g_shown_mu);
        return g_shown;
    }
    // Searches everything since SetUp on each poll, so an update that came before the call counts
    // too.
    static bool shown_where(const std::function<bool(const Shown&)>& f, int ms = 20000) {
        return eventually(
            [&] {
                for (const Shown& s : shown())
                    if (f(s)) return true;
                return false;
            },
            ms);
    }
    size_t count(uint32_t type, size_t from = 0) {
        std::lock_guard<std::mutex> lk(mu_);
        size_t n = 0;
        for (size_t i = from; i < seen_.size(); ++i) n += seen_[i].header.type == type;
        return n;
    }
    // A request to a model through the DTV dispatcher; its reply on the harness's queue.
    bool request(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3, _event_t* reply) {
        _event_t e;
        // Shares the transaction counter with select(), so ids do not repeat within a test. The
        // wait below is given only the reply type, not the id, so requests of one type go out one
        // at a time.
        drtpfevent_initialize(&e, type, ++txn_, uint16_t(harness_.queue()), p0, p1, p2, p3, 0);
        drtpfevent_post(gDtvQueue.load(), e);
        return harness_.wait_reply(drtpfevent_reply_type(type), reply, 10000);
    }
    // SetUp starts on input 1; the BS tests switch to input 2 before they select anything. A
    // failed ASSERT here returns from this helper only, not from the test.
    void to_bs() {
        _event_t io{};
        ASSERT_TRUE(harness_.select_input(2, &io, 10000));
        ASSERT_EQ(io.params[0], 0u);
    }
    // Japan time at the first packet, from channels.json, in runtime seconds.
    static pmo_time_t stream_start() {
        std::ifstream in(quarn::tuner_sim::settings().map_path);
        std::stringstream text;
        text << in.rdbuf();
        picojson::value root;
        picojson::parse(root, text.str());
        const std::string s = root.get("jst_start").get<std::string>();
        // Starts zeroed, and the string is read as it stands, with no time-zone conversion.
        _pmo_datetime_t dt{};
        std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d", &dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute, &dt.second);
        pmo_time_t t = 0;
        pmo_datetime_to_time(&dt, &t);
        return t;
    }
    static double stream_seconds() {
        std::ifstream in(quarn::tuner_sim::settings().map_path);
        std::stringstream text;
        text << in.rdbuf();
        picojson::value root;
        picojson::parse(root, text.str());
        return root.get("seconds").get<double>();
    }
};

// The caption and superimposed-text PES of the stream reach the caption manager through the
// demux's PES filters: the updates carry the text the generator wrote, as libaribb24 decodes
// the same PES taken from the file.
TEST_F(Companions, CaptionTextAndClockAfterASelection) {
    const MapStream& gr27 = stream(1, 0);
    // Taken before the selection, so a clock request sent while the selection is still running is
    // found by the search further down.
    const size_t from = mark();
    select_and_complete(gr27.services[0].sid, 0);  // 0x0400, with superimposed text
    ASSERT_TRUE(eventually([] { return caption_record(0).state == 4 && caption_record(1).state == 4; }, 10000))
        << describe();
    EXPECT_EQ(caption_record(0).pid, 0x0103);
    EXPECT_EQ(caption_record(1).pid, 0x0104);

    const ServiceFile file = service_file(gr27.services[0].sid);
    ASSERT_FALSE(file.name.empty());
    // Sets, because an update may come from any PES of the file and the same text may recur: the
    // check is membership, not order.
    std::set<std::string> statements, superimposed;
    for (const auto& pes : pes_of(file, 0x0103)) statements.insert(aribb24_text(pes));
    for (const auto& pes : pes_of(file, 0x0104)) superimposed.insert(aribb24_text(pes));
    const auto is_statement = [](const Shown& s) { return s.kind == 0 && s.update == CAPTION_UPDATE_PRESENT; };
    ASSERT_TRUE(shown_where(is_statement)) << describe();
    ASSERT_TRUE(shown_where([](const Shown& s) { return s.kind == 1 && s.update == CAPTION_UPDATE_PRESENT; }))
        << describe();
    // Copied once a present update of each kind has arrived, so the loop below has text of both
    // kinds to check.
    const std::vector<Shown> all = shown();
    bool first_seen[2] = {false, false};
    for (const Shown& s : all) {
        // The kind indexes first_seen, which has two entries.
        if (s.kind > 1) continue;
        if (!first_seen[s.kind]) {
            EXPECT_EQ(s.update, CAPTION_UPDATE_FIRST) << "kind " << s.kind << " starts with its first update";
            first_seen[s.kind] = true;
        }
        if (s.update != CAPTION_UPDATE_PRESENT) continue;
        if (s.kind == 0) {
            // rfind with position 0 matches only at the start, so this tests for a prefix. The
            // service name in the next check ties the text to the selected service.
            EXPECT_EQ(s.text.rfind("字幕テスト", 0), 0u) << s.text;
            EXPECT_NE(s.text.find("：" + file.name + "をご覧の皆さん、こんにちは。"), std::string::npos) << s.text;
            EXPECT_TRUE(statements.count(s.text)) << "libaribb24 decodes no PES of 0x0103 as " << s.text;
        } else {
            EXPECT_EQ(s.text, "お知らせ：これはテスト放送です。");
            EXPECT_TRUE(superimposed.count(s.text)) << "libaribb24 decodes no PES of 0x0104 as " << s.text;
        }
    }

    // The clock: the stream's JST time goes to the sub-microcontroller.
    const pmo_time_t start = stream_start();
    // The cast drops fractions and two seconds are added as slack: a 10-second broadcast accepts
    // start to start + 12.
    const pmo_time_t end = start + static_cast<pmo_time_t>(stream_seconds()) + 2;
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> lk(mu_);
            for (size_t i = from; i < seen_.size(); ++i)
                if (seen_[i].header.type == M_SUBMICOM_REQUEST_SET_SYSCLK &&
                    static_cast<pmo_time_t>(seen_[i].params[0]) >= start && static_cast<pmo_time_t>(seen_[i].params[0]) <= end)
                    return true;
            return false;
        },
        20000));

    // A new selection stops the captions first; it completes once both records are idle.
    select_and_complete(gr27.services[1].sid, 0);
    uint32_t state = 0;
    Caption_GetStatus(&state);
    EXPECT_EQ(state, 1u);  // running again for the new service
}

TEST_F(Companions, AlternativeServiceAfterTheUnavailableNotification) {
    const MapStream& gr27 = stream(1, 0);
    select_and_complete(gr27.services[1].sid, 0);  // 0x0401, linked to 0x0400
    caalt_linkage_view_t l[4];
    // The linkage comes from the received stream and may follow the completion, hence the polling.
    // The last call leaves the entries in l.
    ASSERT_TRUE(eventually([&] { return caalt_linkages(l, 4) >= 1; }, 20000));
    EXPECT_EQ(l[0].src_sid, gr27.services[1].sid);
    EXPECT_EQ(l[0].dst_sid, gr27.services[0].sid);
    // No model of this system posts the notification; it is handed to the model directly.
    const size_t from = mark();
    _event_t n;
    // 0xA1 goes in as params[1] and 0xB2 as params[2]; the model's own notification is expected to
    // carry 0xA1 as params[0].
    drtpfevent_initialize(&n, NOTIFY_CA_SERVICE_UNAVAILABLE, 0, 0, 0, 0xA1, 0xB2, 0, 0);
    ASSERT_EQ(CaAlternative_SendEvent(&n), 0u);
    ASSERT_TRUE(seen(M_NOTIFY_CA_ALTERNATIVE_SERVICE, 0xA1, from));
    const uint8_t* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(DRTPF_Model_CaAlternative_GetMessage(&text, &length), 0u);
    EXPECT_GT(length, 0u);
    DRTPF_Model_CaAlternative_ReleaseMessage();
    uint32_t r = 1;
    const size_t before = mark();
    // The request names no service: type 4 has to find 0x0400 through the linkage. r starts at 1
    // so that the 0 must come from the reply.
    ASSERT_TRUE(reply(select(4), &r));
    EXPECT_EQ(r, 0u);
    ASSERT_TRUE(seen(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, gr27.services[0].sid, before));
}

TEST_F(Companions, ManualAudioOnBs101RestartsDecodingOnItsPid) {
    to_bs();
    const MapStream& bs = stream(2);
    select_and_complete(bs.services[0].sid, 0);
    _event_t r{};
    ASSERT_TRUE(request(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 1, 0x11, 0xFF, 0, &r));
    EXPECT_EQ(r.params[0], 0u);
    EXPECT_EQ(r.params[1], 0xFFu);
    const DtvCurrentEventInfo* info = nullptr;
    ASSERT_EQ(DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info), 0u);
    // Pid and tag are copied out before the release, and info is not used after it.
    const uint16_t pid = info->audio_component[info->current_audio_component_idx].pid;
    const uint8_t tag = info->audio_component[info->current_audio_component_idx].component_tag;
    DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
    EXPECT_EQ(tag, 0x11);
    EXPECT_EQ(pid, 0x0105);
    // 255 stands for a PID that no audio channel decodes. The reply may come before decoding has
    // restarted, so this polls.
    EXPECT_TRUE(eventually([&] { return Demux_GetAudioChNum(pid) != 255; }, 10000)) << "decoding on 0x0105";
    // Toggle back to the first component.
    ASSERT_TRUE(request(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 2, 0, 0, 0, &r));
    EXPECT_EQ(r.params[0], 0u);
    EXPECT_TRUE(eventually([&] { return Demux_GetAudioChNum(bs.services[0].audio) != 255; }, 10000));
}

TEST_F(Companions, ParentalControlOfTheRatedBsService) {
    to_bs();
    const MapStream& bs = stream(2);
    // The judgement allows by default: the rated service plays.
    size_t from = mark();
    select_and_complete(bs.services[1].sid, 0);
    expect_playing(bs.services[1]);
    EXPECT_FALSE(seen(M_NOTIFY_PARENTAL_CONTROL_STATE_CHANGE, 1, from, 1000));

    // A restricting judgement and a PIN: the service starts muted, notified, without captions.
    const uint16_t pin = 4711;
    DRTPF_Model_Pref_SetData(kPrefParentalPassword, &pin, 2);
    ParentalControl_SetJudgement(restrict_rated);
    select_and_complete(bs.services[0].sid, 0);  // unrated 101 first, so 102 is selected anew
    // Marked again after 101, so the notification must come from the selection of 102.
    from = mark();
    select_and_complete(bs.services[1].sid, 0);
    ASSERT_TRUE(seen(M_NOTIFY_PARENTAL_CONTROL_STATE_CHANGE, 1, from));
    const DtvCurrentEventInfo* info = nullptr;
    ASSERT_EQ(DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info), 0u);
    EXPECT_NE(info->parental_restricted, 0u);
    DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
    EXPECT_EQ(Demux_GetAudioChNum(bs.services[1].audio), 255) << "not decoding while restricted";
    EXPECT_EQ(caption_record(0).state, 1) << "no caption filter while restricted";
    // The player judges again on every PMT its monitoring filter delivers, the first one after
    // the selection included; a PIN given before that one arrives is undone by it. Let it come.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    _event_t r{};
    // The wrong PIN goes first, while the restriction still holds, so the refusal is seen before
    // the right one lifts it.
    ASSERT_TRUE(request(M_DTVPLAYER_REQUEST_CANCEL_PARENTAL_CONTROL, 1234, 0, 0, 0, &r));
    EXPECT_EQ(r.params[0], DRTPF_ERR_BAD_ARGUMENT);
    ASSERT_TRUE(request(M_DTVPLAYER_REQUEST_CANCEL_PARENTAL_CONTROL, pin, 0, 0, 0, &r));
    EXPECT_EQ(r.params[0], 0u);
    ASSERT_EQ(DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info), 0u);
    EXPECT_EQ(info->parental_restricted, 0u) << "the real PIDs restart";
    DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
}

TEST_F(Companions, TerrestrialIsNeverRestricted) {
    // Restricts whatever it is asked about, rated or not, so a missing notification cannot be put
    // down to an unrated service.
    ParentalControl_SetJudgement([](uint32_t, uint8_t) -> uint32_t { return 1; });
    const size_t from = mark();
    select_and_complete(stream(1, 0).services[0].sid, 0);
    expect_playing(stream(1, 0).services[0]);
    EXPECT_FALSE(seen(M_NOTIFY_PARENTAL_CONTROL_STATE_CHANGE, 1, from, 1000));
}

}  // namespace
