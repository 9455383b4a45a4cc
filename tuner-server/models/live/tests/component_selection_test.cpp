// Audio, video and hierarchy selection on constructed current-event records: the player's
// handlers called directly, their replies, notifications and restart requests on gDtvQueue.
#include <gtest/gtest.h>

#include <vector>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player_component.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player_internal.h"
#include "tuner-server/models/live/tests/live_fixture.h"

namespace {

using live_test::LiveModels;
using namespace dtv_player;

// The level and refer defaults of 255 stand for a component outside any hierarchy; a test that
// needs layers passes the level and the tag of the partner entry. The fourth field and the last
// two are fixed at 0.
DtvComponentInfo component(uint16_t pid, uint8_t tag, uint8_t es, uint8_t level = 255, uint8_t refer = 255) {
    return DtvComponentInfo{pid, tag, es, 0, level, refer, 0, 0};
}

class ComponentSelection : public LiveModels {
   protected:
    void SetUp() override {
        LiveModels::SetUp();
        // The handlers post their replies, notifications and demux requests here, so the queue has
        // to be in place before a test calls one.
        gDtvQueue = fake_queue("DtvDispatcher");
        // The record and the player state are globals that outlive a test, so each test starts
        // from a cleared record, an unrestricted status (2; a test sets 1 to restrict) and no
        // remembered tag (0xFF).
        g_currentEventInfo = DtvCurrentEventInfo{};
        g_player.parentalControlStatus = 2;
        g_player.last_tv_audio_component_tag = 0xFF;
        model_peers_t p{};
        p.system_get_input_source = [](uint8_t* s) -> uint32_t {
            *s = 2;  // BS
            return 0;
        };
        DRTPF_Model_SetPeers(p);
    }
    // Overwrites the listed entries and the counts but does not clear entries past the count, so a
    // shorter record after a longer one relies on the handlers honouring the counts. The current
    // indexes return to 0 unless given; the remembered tag in g_player is left as it was.
    void record(std::vector<DtvComponentInfo> audio, std::vector<DtvComponentInfo> video, uint8_t a = 0, uint8_t v = 0) {
        DtvCurrentEventInfo& r = g_currentEventInfo;
        r.audio_component_num = uint8_t(audio.size());
        for (size_t i = 0; i < audio.size(); ++i) r.audio_component[i] = audio[i];
        r.video_component_num = uint8_t(video.size());
        for (size_t i = 0; i < video.size(); ++i) r.video_component[i] = video[i];
        r.current_audio_component_idx = a;
        r.current_video_component_idx = v;
    }
    // Reads with a zero timeout until nothing is left. Reading consumes the events, so each call
    // returns what was posted since the previous one.
    std::vector<_event_t> drain() {
        std::vector<_event_t> out;
        _event_t e;
        while (pmo_msgq_read_timed(gDtvQueue.load(), &e, 0) == 1) out.push_back(e);
        return out;
    }
    // Returns the first match as a pointer into the given vector, so it is valid until that vector
    // is reassigned or destroyed. Null means that no such event was posted.
    static const _event_t* find(const std::vector<_event_t>& v, uint32_t type) {
        for (const auto& e : v)
            if (e.header.type == type) return &e;
        return nullptr;
    }
    static uint8_t dualmono() {
        uint8_t v = 0;
        DRTPF_Model_Pref_GetData(kPrefDualMonoModel, &v, 1);
        return v;
    }
};

TEST_F(ComponentSelection, ManualAudioRestartsDecodingOnItsPid) {
    record({component(0x0104, 0x10, 1), component(0x0105, 0x11, 2)}, {component(0x0101, 0x00, 0)});
    // Stores a known value first, so that the check after the selection can tell an untouched
    // setting from one written by the handler.
    const uint8_t before = 1;
    DRTPF_Model_Pref_SetData(kPrefDualMonoModel, &before, 1);
    ServeSelectAudio(event(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 4, 44, 1, 0x11, 0xFF, 1));
    auto v = drain();
    const _event_t* restart = find(v, DEMUX_REQUEST_RESTART_PLAY);
    ASSERT_NE(restart, nullptr);
    // Slot 0 of the restart carries the audio PID and slot 3 the video PID. An audio change leaves
    // 0xFFFF in slot 3.
    EXPECT_EQ(restart->params[0], 0x0105u);
    EXPECT_EQ(restart->params[1], 0xFFu);
    EXPECT_EQ(restart->params[3], 0xFFFFu);
    const _event_t* n = find(v, NOTIFY_UPDATE_CURRENT_COMPONENT);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->params[0], 4u);
    EXPECT_EQ(n->params[2], 0x11u);
    EXPECT_EQ(n->params[3], 0x0105u);
    const _event_t* r = find(v, M_DTVPLAYER_REPLY_SELECT_AUDIO);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->params[0], 0u);
    EXPECT_EQ(r->params[1], 0xFFu);
    EXPECT_EQ(g_currentEventInfo.current_audio_component_idx, 1);
    EXPECT_EQ(g_player.last_tv_audio_component_tag, 0x11);
    EXPECT_EQ(dualmono(), 1);  // 0xFF leaves the setting alone

    // Modes 3 and 0 come with tag 0x10, which the record holds, so the mode is what gets refused;
    // {1, 0x12} is a usable mode with a tag that no entry has.
    struct Case {
        uint64_t mode, tag;
    } refused[] = {{3, 0x10}, {1, 0x12}, {0, 0x10}};
    for (const Case& c : refused) {
        ServeSelectAudio(event(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 5, 44, c.mode, c.tag, 0, 0));
        v = drain();
        // A refusal posts its reply alone, with no restart and no component notification.
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].params[0], DRTPF_ERR_BAD_ARGUMENT) << c.mode << " " << c.tag;
    }
}

TEST_F(ComponentSelection, ToggleAndLastTvAudio) {
    // The requests below build on each other: every successful selection moves the current index,
    // and the next request starts from there. The first toggle goes from index 0 to index 1.
    record({component(0x0104, 0x10, 1), component(0x0105, 0x11, 2), component(0x0106, 0x12, 3, 1)},
           {component(0x0101, 0x00, 0)});
    // Toggle walks to the next qualifying component of the same level (0x12 has another).
    ServeSelectAudio(event(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 1, 44, 2));
    auto v = drain();
    ASSERT_NE(find(v, DEMUX_REQUEST_RESTART_PLAY), nullptr);
    EXPECT_EQ(find(v, DEMUX_REQUEST_RESTART_PLAY)->params[0], 0x0105u);
    EXPECT_EQ(find(v, M_DTVPLAYER_REPLY_SELECT_AUDIO)->params[1], 0u);  // channel 0
    // Starts from index 1. Index 2 has level 1 against 255, so the walk passes it and comes round
    // to index 0.
    ServeSelectAudio(event(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 2, 44, 2));
    v = drain();
    EXPECT_EQ(find(v, DEMUX_REQUEST_RESTART_PLAY)->params[0], 0x0104u);  // wrapped, 0x12 skipped

    // Last TV audio: the remembered tag sits in a later entry.
    g_player.last_tv_audio_component_tag = 0x11;
    // Tag 255 in mode 1 asks for the last TV audio instead of naming a component. Index 0 is
    // current here, so finding 0x11 is a real move and restarts decoding.
    ServeSelectAudio(event(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 3, 44, 1, 255, 9, 0));
    v = drain();
    EXPECT_EQ(find(v, DEMUX_REQUEST_RESTART_PLAY)->params[0], 0x0105u);
    // Already on it: {0} and nothing else.
    ServeSelectAudio(event(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 4, 44, 1, 255, 9, 0));
    v = drain();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].params[0], 0u);
    // No remembered tag: the entry with the smallest tag.
    g_player.last_tv_audio_component_tag = 0xFF;
    // Index 1 (tag 0x11) is current, so falling back to the smallest tag, 0x10, shows up as a
    // restart on 0x0104.
    ServeSelectAudio(event(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 5, 44, 1, 255, 9, 0));
    EXPECT_EQ(find(drain(), DEMUX_REQUEST_RESTART_PLAY)->params[0], 0x0104u);
    // The remember flag is refused for the last TV audio.
    ServeSelectAudio(event(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 6, 44, 1, 255, 9, 1));
    EXPECT_EQ(drain()[0].params[0], DRTPF_ERR_BAD_ARGUMENT);

    // A placeholder chosen: the toggle is not possible.
    record({component(0x1FFF, 0x00, 0)}, {component(0x0101, 0x00, 0)});
    // 0x1FFF is the null packet PID of MPEG-2 transport streams, so the current entry has no
    // stream behind it. This gets its own result code, unlike the single real component below.
    ServeSelectAudio(event(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 7, 44, 2));
    EXPECT_EQ(drain()[0].params[0], kDtvPlayerToggleNotPossible);
    // One qualifying component, not dual mono: nothing to toggle to.
    record({component(0x0104, 0x10, 1)}, {component(0x0101, 0x00, 0)});
    ServeSelectAudio(event(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 8, 44, 2));
    EXPECT_EQ(drain()[0].params[0], DRTPF_ERR_BAD_ARGUMENT);
}

TEST_F(ComponentSelection, VideoSelection) {
    record({component(0x0104, 0x10, 1)}, {component(0x0101, 0x00, 0)});
    ServeSelectVideo(event(M_DTVPLAYER_REQUEST_SELECT_VIDEO, 1, 44, 2));
    auto v = drain();
    ASSERT_EQ(v.size(), 1u);  // a lone video component cannot be toggled
    EXPECT_EQ(v[0].params[0], DRTPF_ERR_BAD_ARGUMENT);

    record({component(0x0104, 0x10, 1)}, {component(0x0101, 0x00, 0), component(0x0102, 0x01, 2)});
    ServeSelectVideo(event(M_DTVPLAYER_REQUEST_SELECT_VIDEO, 2, 44, 2));
    v = drain();
    ASSERT_NE(find(v, DEMUX_REQUEST_RESTART_PLAY), nullptr);
    // A video toggle fills slot 3 with the new video PID.
    EXPECT_EQ(find(v, DEMUX_REQUEST_RESTART_PLAY)->params[3], 0x0102u);
    EXPECT_EQ(find(v, NOTIFY_UPDATE_CURRENT_COMPONENT)->params[0], 2u);
    EXPECT_EQ(find(v, M_DTVPLAYER_REPLY_SELECT_VIDEO)->params[0], 0u);

    // Restricted: the entry moves and is notified, but decoding is not restarted.
    g_player.parentalControlStatus = 1;
    // The toggle above left index 1 current, so naming tag 0x00 is a real move back to index 0.
    ServeSelectVideo(event(M_DTVPLAYER_REQUEST_SELECT_VIDEO, 3, 44, 1, 0x00));
    v = drain();
    EXPECT_EQ(find(v, DEMUX_REQUEST_RESTART_PLAY), nullptr);
    EXPECT_NE(find(v, NOTIFY_UPDATE_CURRENT_COMPONENT), nullptr);
    EXPECT_EQ(g_currentEventInfo.current_video_component_idx, 0);
    // ... and an audio selection gives the demux 0xFFFF and remembers nothing.
    ServeSelectAudio(event(M_DTVPLAYER_REQUEST_SELECT_AUDIO, 4, 44, 1, 0x10, 0, 1));
    v = drain();
    // Tag 0x10 is already the current audio, yet naming it still sends a restart, unlike the last
    // TV audio request, which only replies when nothing changes.
    EXPECT_EQ(find(v, DEMUX_REQUEST_RESTART_PLAY)->params[0], 0xFFFFu);
    // The request carried the remember flag, so 0xFF shows that the restriction overrides it.
    EXPECT_EQ(g_player.last_tv_audio_component_tag, 0xFF);
}

TEST_F(ComponentSelection, HierarchyOnAConstructedRecord) {
    // Lower layer (level 0) entries name their upper-layer partners (level 1).
    record({component(0x0110, 0x10, 1, 0, 0x11), component(0x0111, 0x11, 2, 1, 0x10)},
           {component(0x0100, 0x00, 0, 0, 0x01), component(0x0101, 0x01, 3, 1, 0x00)});
    // The current entries are already level 0 and their partners are level 1, so nothing matches
    // the request: it succeeds with 255 as the level and posts no restart.
    ServeChangeHierarchy(event(DTVPLAYER_REQUEST_CHANGE_HIERARCHY, 1, 44, 0));
    auto v = drain();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].params[0], 0u);
    EXPECT_EQ(v[0].params[1], 255u);  // the partner is level 1, not 0
    // Audio 0x10 refers to 0x11 and video 0x00 to 0x01, both level 1, so the two move together and
    // a single restart carries both PIDs.
    ServeChangeHierarchy(event(DTVPLAYER_REQUEST_CHANGE_HIERARCHY, 2, 44, 1));
    v = drain();
    const _event_t* restart = find(v, DEMUX_REQUEST_RESTART_PLAY);
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart->params[0], 0x0111u);
    EXPECT_EQ(restart->params[3], 0x0101u);
    const _event_t* r = find(v, DTVPLAYER_REPLY_CHANGE_HIERARCHY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->params[0], 0u);
    EXPECT_EQ(r->params[1], 1u);
    EXPECT_EQ(g_currentEventInfo.current_audio_component_idx, 1);
    EXPECT_EQ(g_currentEventInfo.current_video_component_idx, 1);
    // The request has no remember flag; a hierarchy change records the new audio tag by itself,
    // replacing the 0xFF from SetUp.
    EXPECT_EQ(g_player.last_tv_audio_component_tag, 0x11);
}

}  // namespace
