// Every cut of a well-formed EIT, SDTT, DII, DDB and event message section, resealed so that
// its length field and CRC_32 agree with the cut, goes through its receiver: each is refused,
// kept incomplete or parsed, and none reads past its bytes (run under the sanitizers).
#include <atomic>
#include <cstring>
#include <deque>
#include <thread>

#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/jst.h"
#include "tools/tsgen/sections.h"
#include "tuner-server/broadcast/section/section_internal.h"
#include "tuner-server/broadcast/section/tests/section_fixture.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"

namespace section_test {
namespace {

namespace tg = quarn::tsgen;

// The section cut to `size` bytes (CRC included) with its length field set and resealed.
Bytes cut_to(const Bytes &s, size_t size) {
    Bytes c(s.begin(), s.begin() + (size - 4));
    c.resize(size);
    const size_t length = size - 3;
    c[1] = uint8_t((c[1] & 0xF0) | ((length >> 8) & 0x0F));
    c[2] = uint8_t(length);
    tg::reseal(c);
    return c;
}

class TruncationTest : public SectionTest {
   protected:
    // Queues every section for the filter id at once (the notifications drained meanwhile),
    // then, once the notifications have stopped (those of the EIT are shed while the queue is
    // nearly full), a last well-formed one, and waits for its report.
    void flood(uint8_t id, const std::vector<Bytes> &sections, const Bytes &sentinel) {
        std::deque<Bytes> copies(sections.begin(), sections.end());
        copies.push_back(sentinel);
        std::deque<demux_data_t> data(copies.size());
        std::atomic<bool> seen{false}, stop{false};
        std::atomic<int64_t> last_event{0};
        auto now_ms = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
        last_event = now_ms();
        std::thread drain([&] {
            while (!stop.load()) {
                _event_t e;
                if (pmo_msgq_read_timed(gDtvQueue.load(), &e, 20) != 1) continue;
                last_event = now_ms();
                const section_update_t u = section_notify_update(e);
                if (u.filterId == id && u.userData == 0xCAFE) seen = true;
            }
        });
        auto send = [&](size_t i) {
            data[i].section = copies[i].data();
            data[i].length = uint32_t(copies[i].size());
            _event_t e;
            const uint32_t user = i + 1 == copies.size() ? 0xCAFE : 0;
            drtpfevent_initialize(&e, kNotifyDemuxReceiveSection, 0, 0, reinterpret_cast<uintptr_t>(&data[i]), 0, id, 0,
                                  user);
            EXPECT_EQ(Section_SendEvent(&e), 0u);
        };
        for (size_t i = 0; i + 1 < copies.size(); i++) send(i);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (now_ms() - last_event.load() < 300 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        send(copies.size() - 1);
        while (!seen.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        drain.join();
        EXPECT_TRUE(seen.load());
    }
    // The section manager's zone hides a read past a section from the sanitizers: the parsers
    // also read each cut from a heap block of exactly its size.
    static std::unique_ptr<uint8_t[]> exact(const Bytes &c) {
        std::unique_ptr<uint8_t[]> p(new uint8_t[c.size()]);
        std::memcpy(p.get(), c.data(), c.size());
        return p;
    }
    static void parse_exactly(const Bytes &c) {
        const auto p = exact(c);
        const uint32_t n = uint32_t(c.size());
        const uint32_t declared = (((c[1] & 0x0F) << 8) | c[2]) + 3u;
        if (c[0] >= 0x4E && c[0] <= 0x6F && n >= 9 && declared == n) {
            auto *r = static_cast<_eit_t *>(section::memory_alloc(sizeof(_eit_t)));
            uint8_t *slots[1] = {p.get()};
            section::ParseEITData(r, slots, 1);
            section::ClearEIT(r);
        } else if (c[0] == 0xC3 && n >= 9 && declared == n) {
            auto *collector = new section::divisionSection_t{};
            collector->slots[0] = p.get();
            void *r = section::memory_alloc(sizeof(sdtt_t));
            section::ParseSDTT(r, collector);
            section::ClearSDTT(r);
            delete collector;
        } else if (c[0] == 0x3B && n > 8 && declared == n) {
            auto *r = static_cast<diiData_t *>(section::memory_alloc(sizeof(diiData_t)));
            section::ParseDII(r, p.get(), n);
            section::ClearSectionDII(r, nullptr);
        }
    }
    void every_cut(uint8_t id, const Bytes &s, const Bytes &sentinel) {
        std::vector<Bytes> cuts;
        // Collected tables hold the first copy of a section number: each cut gets its own
        // version (2 to 31, apart from the sentinels'), so that each is parsed.
        const bool collected = (s[0] >= 0x4E && s[0] <= 0x6F) || s[0] == 0xC3;
        for (size_t size = 9; size < s.size(); size++) {
            Bytes c = s;
            if (collected) c[5] = uint8_t((c[5] & 0xC1) | ((2 + size % 30) << 1));
            cuts.push_back(cut_to(c, size));
            parse_exactly(cuts.back());
        }
        flood(id, cuts, sentinel);
    }
};

TEST_F(TruncationTest, EveryCutOfAnEitSdttCarouselOrEventMessageSectionStaysInItsBytes) {
    const int64_t start = 1797357600;
    tg::ByteWriter d;
    d.bytes(tg::short_event_descriptor("番組", "説明"));
    d.bytes(tg::component_descriptor(0x01, 0x03, 0x00, "映像"));
    d.bytes(tg::audio_component_descriptor(0x03, 0x10, 0x0F, true, 1, 7, "ステレオ"));
    const tg::Genre g[] = {{1, 2}};
    d.bytes(tg::content_descriptor(g));
    const tg::ExtendedItem items[] = {{"番組内容", "説明の続き"}, {"出演者", "山田太郎"}};
    d.bytes(tg::extended_event_descriptors(items));
    d.bytes(tg::parental_rating_descriptor(5));
    const tg::EitEvent events[] = {{1, start, 3600, 4, false, d.data()}, {2, start + 3600, 1800, 1, true, d.data()}};
    const tg::EitIds ids{0x400, 1, 2};
    for (uint8_t id : {uint8_t(DEMUX_FID_EIT_FIRST), uint8_t(DEMUX_FID_EIT_FIRST + 1)}) {
        SCOPED_TRACE(int(id));
        const bool pf = id == DEMUX_FID_EIT_FIRST;
        const tg::Section s = pf ? tg::eit_present_following(true, ids, 0, &events[0], &events[1])[0]
                                 : tg::eit_schedule(0x50, ids, 0, start, events, 1)[0];
        const tg::Section sentinel = pf ? tg::eit_present_following(true, ids, 1, &events[0], nullptr)[0]
                                        : tg::eit_schedule(0x50, ids, 1, start, events, 1)[0];
        every_cut(id, s, sentinel);
    }

    tg::SdttContent c;
    c.schedules.push_back({start, 3600});
    const tg::DownloadModule mods[] = {{1, 10000}};
    c.descriptors = tg::download_content_descriptor(true, 10000, 1, 0xFFFFFFFF, 0x0A0000, 0x79, mods, "更新");
    const tg::SdttContent contents[] = {c, c};
    every_cut(DEMUX_FID_SDTT_WEAK, tg::sdtt(0xFF, 1, 0, 1, 2, 3, contents), tg::sdtt(0xFF, 2, 0, 1, 2, 3, contents));

    tg::CarouselModule m{1, 1, Bytes(300, 0x5A), Bytes{0x01, 0x02, 0x03}};
    const tg::CarouselModule two[] = {m, {2, 1, Bytes(10, 1), {}}};
    const Bytes priv = {9, 9, 9};
    const tg::Section info = tg::dii(0x80000002, 1, 128, two, priv);
    every_cut(DEMUX_FID_BML_FIRST, info, info);
    const std::vector<tg::Section> blocks = tg::ddb(1, 128, m, 4);
    const tg::CarouselModule unknown{9, 1, Bytes(5, 1), {}};
    every_cut(DEMUX_FID_BML_FIRST + 1, blocks[0], tg::ddb(1, 128, unknown)[0]);  // refused: never announced

    const Bytes events_body = {0x40, 13, 0x00, 0x50, 0x02, 0x01, 0x80, 0x00, 0x00, 0x01, 0x01, 0x01, 0x02, 'p', 'q',
                               0x17, 18,   0x85, 0xFF, 0x00, 0x00, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01,
                               0x02, 0x03, 0x00, 0x01, 0x00, 0x01};
    const Bytes message = long_section(0x3D, 0x3005, 0, 0, 0, events_body);
    every_cut(DEMUX_FID_BML_FIRST + 2, message, message);
}

}  // namespace
}  // namespace section_test
