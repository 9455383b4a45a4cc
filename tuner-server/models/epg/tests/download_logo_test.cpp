// Broadcaster logos: terrestrial logos from the SDT and the CDT, BS/CS logos announced by the
// SDTT and downloaded from their carousels (kind 1), the stored lists across a restart, the
// get/release pair and the limits of the lists and slots.
#include <cstdio>
#include <future>

#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/downloads.h"
#include "tuner-server/models/epg/tests/download_fixture.h"

namespace dltest {
namespace {

constexpr uint16_t kOnid = 0x7FE0;

// Different seeds give images that differ at every byte, so a mix-up of two images shows even when
// their lengths match. Seed 1 starts 1, 14, 27 and seed 9 starts 9, 22, 35.
Bytes image(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13);
    return b;
}

// Copies the bytes out before the release, because the pointer is meant for use between the get
// and the release. An empty result stands for no image.
Bytes logo(uint16_t sid, uint32_t type, int32_t wave) {
    const uint8_t* p = nullptr;
    const uint32_t n = DRT_Model_Download_GetLogoData(sid, type, &p, wave);
    Bytes out = p ? Bytes(p, p + n) : Bytes{};
    DRT_Model_Download_ReleaseLogoData(wave);
    return out;
}

class Logos : public DownloadTest {
protected:
    // The stop comes first so that the start meets the new input source, whatever state the model
    // was in. The drain throws away the events of the start, so that a later step returns its own
    // events alone.
    void working(uint8_t source) {
        g_script.source = source;
        download_model_handle_event(event(DOWNLOAD_REQUEST_STOP));
        download_model_handle_event(event(DOWNLOAD_REQUEST_START));
        ASSERT_EQ(download_state(), kDownloadWorking);
        drain();
    }
    // Feeds the sections of one table in order and hands the model each notice that comes back. An
    // event of type 0 means no notice came, so it is not passed on. The wait for the save comes
    // before the drain, so a caller can look at the stored list and the returned events at once.
    std::vector<_event_t> section(uint8_t filter, const std::vector<tg::Section>& ss, uint16_t pid) {
        for (size_t i = 0; i < ss.size(); ++i) {
            const _event_t n = deliver(filter, ss[i], pid, i + 1 < ss.size() ? 200 : 2000);
            if (n.header.type) download_model_handle_event(n);
        }
        download_wait_save();
        return drain();
    }
    std::vector<_event_t> sdt(std::vector<tg::SdtService> services, uint8_t version = 0) {
        return section(DEMUX_FID_SDT_ACTUAL, tg::sdt(true, 0x7FE0, kOnid, version, services), 0x11);
    }
    // Sends one table of two sections, the type 2 image in section 0 and the type 5 image in
    // section 1. The logo's version and the table's version are separate: a test that repeats a
    // logo version raises the table version, so that the sections still count as a new table.
    std::vector<_event_t> cdt(uint16_t ddid, uint16_t logo_id, uint16_t version, const Bytes& type2,
                              const Bytes& type5, uint8_t table_version = 0) {
        const Bytes m2 = tg::logo_data_module(2, logo_id, version, type2);
        const Bytes m5 = tg::logo_data_module(5, logo_id, version, type5);
        return section(DEMUX_FID_CDT,
                       {tg::cdt(ddid, kOnid, table_version, 0, 1, 0x01, {}, m2),
                        tg::cdt(ddid, kOnid, table_version, 1, 1, 0x01, {}, m5)},
                       0x29);
    }
    // The short descriptor carries a 9-bit logo id and neither a version nor a download data id.
    // The seven bits above the id are set: id 5 gives 02 FE 05, and id 0x105 would give 02 FF 05.
    static Bytes simple_form(uint16_t logo_id) {
        const uint8_t body[] = {0x02, uint8_t(0xFE | (logo_id >> 8)), uint8_t(logo_id)};
        return tg::descriptor(0xCF, body);
    }
};

TEST_F(Logos, TerrestrialLogosEqualTheCdtImagesAndSurviveARestart) {
    working(1);
    const Bytes small = image(700, 1), large = image(1100, 2);
    // Three ways a service can stand in the SDT: with the full descriptor (logo 5, version 3, data
    // id 0x10, which the CDT below repeats), with the short form naming logo 5 alone, and with no
    // logo at all.
    auto sent = sdt({{0x0400, true, true, 4, false, tg::logo_transmission_descriptor_cdt(5, 3, 0x10)},
                     {0x0401, true, true, 4, false, simple_form(5)},
                     {0x0402, true, true, 4, false, {}}});
    auto cdt_req = of_type(sent, DEMUX_REQUEST_START_FILTER);
    ASSERT_EQ(cdt_req.size(), 1u);
    EXPECT_EQ(cdt_req[0].params[0], 0x29u);
    EXPECT_EQ(cdt_req[0].params[1], 23u);
    EXPECT_EQ(cdt_req[0].params[2], 1200000u);
    EXPECT_TRUE(logo(0x0400, 2, 1).empty()) << "named by the SDT, no image yet";

    sent = cdt(0x10, 5, 3, small, large);
    // Two images arrive, yet one notice is expected: it goes with the table, not with each image.
    EXPECT_EQ(of_type(sent, M_NOTIFY_LOGO_UPDATED).size(), 1u);
    EXPECT_EQ(logo(0x0400, 2, 1), small);
    EXPECT_EQ(logo(0x0400, 5, 1), large);
    EXPECT_EQ(logo(0x0401, 2, 1), small) << "the simple form shares the record";
    EXPECT_TRUE(logo(0x0402, 2, 1).empty());
    EXPECT_TRUE(logo(0x0400, 3, 1).empty()) << "no slot for type 3";

    // A repeated version stores nothing and sends no notice.
    sent = cdt(0x10, 5, 3, image(700, 9), large, 1);
    EXPECT_TRUE(of_type(sent, M_NOTIFY_LOGO_UPDATED).empty());
    // The repeated table carried an image of the same 700 bytes' length but of seed 9, so a store
    // in spite of the known version would show here.
    EXPECT_EQ(logo(0x0400, 2, 1), small);

    // The wait for the save inside the section helper has already run, so the new model can find
    // the list on the store.
    restart_model();
    EXPECT_EQ(logo(0x0400, 2, 1), small);
    EXPECT_EQ(logo(0x0400, 5, 1), large);
    EXPECT_EQ(logo(0x0401, 2, 1), small);
}

// The limit holds for each image by itself. In one table the type 2 image is one byte over its
// 972-byte slot and is dropped, while the type 5 image of exactly 1152 bytes is kept.
TEST_F(Logos, ImagesLongerThanTheirSlotAreDropped) {
    working(1);
    sdt({{0x0400, true, true, 4, false, tg::logo_transmission_descriptor_cdt(5, 3, 0x10)}});
    const Bytes fits = image(1152, 3);
    auto sent = cdt(0x10, 5, 3, image(973, 4), fits);
    EXPECT_TRUE(logo(0x0400, 2, 1).empty()) << "973 bytes do not fit the 972-byte slot";
    EXPECT_EQ(logo(0x0400, 5, 1), fits);
}

TEST_F(Logos, GetAndReleaseOfTheCurrentWaveFreeTheWaveTheGetTook) {
    g_script.source = 2;
    const uint8_t* p = nullptr;
    DRT_Model_Download_GetLogoData(5, 2, &p, -1);  // takes the BS read lock
    g_script.source = 3;                            // the input changes meanwhile
    // Wave -1 means the current input at the time of the get. If the release looked at the input
    // again, it would let go of the CS list and leave the BS list locked against writers.
    EXPECT_EQ(DRT_Model_Download_ReleaseLogoData(-1), 1u);
    // The BS list can be written again: a BS logo announcement goes through at once.
    working(2);
    const tg::SdttContent c{0, 4, 5, 1, 0, 0, {},
                            tg::download_content_descriptor(false, 100, 0xB5, 0xFFFFFFFF, 0, 0x50, {}, "")};
    // The announcement needs the BS list for writing, so it runs on another thread: a read lock
    // left behind then appears as a wait of ten seconds that runs out, not as a test stuck in this
    // call.
    auto done = std::async(std::launch::async, [&] {
        return section(DEMUX_FID_SDTT_WEAK, {tg::sdtt(0xFF, 0xFE, 1, 0x4010, 4, 929, {&c, 1})}, 0x23);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(DRT_Model_Download_ReleaseLogoData(7), 0u);
    // A get that takes no lock needs no release, so none follows.
    EXPECT_EQ(DRT_Model_Download_GetLogoData(5, 4, &p, 2), 0u) << "type 4: no lock taken";
    EXPECT_EQ(p, nullptr);
}

// ---- BS/CS logos from their carousels ----

constexpr uint16_t kPmtPid = 0x01F0;
// Each wave's carousel has its own PID, so the PID in the filter request tells which component tag
// the model searched the PMT for.
constexpr uint16_t kBsPid = 0x0320, kCsPid = 0x0321;

class LogoDownload : public Logos {
protected:
    // The one stream the script knows is a BS stream. The CS logos are fetched from it too, so no
    // CS stream is needed here.
    void SetUp() override {
        Logos::SetUp();
        g_script.ts = {{2, 4, 0x4010, 1318}};
        working(2);
    }
    // The target is the version the carousel's DII must name, and the version is what the list
    // holds after the download. With target 4 and version 5, a DII of version 4 is accepted and 5
    // is stored.
    void announce(uint8_t model, uint16_t target, uint16_t version, uint32_t download_id, uint8_t tag) {
        const tg::SdttContent c{0, target, version, 1, 0, 0, {},
                                tg::download_content_descriptor(false, 100, download_id, 0xFFFFFFFF, 0, tag, {}, "")};
        section(DEMUX_FID_SDTT_WEAK, {tg::sdtt(0xFF, model, 1, 0x4010, 4, 929, {&c, 1})}, 0x23);
    }
    // Runs the steps up to the DII and DDB filters of one wave; the carousel PID asked for.
    uint64_t tune_wave() {
        // Exactly one tuning request must be waiting, left by the event before this call. Without
        // one the result is 0, which no carousel PID equals, so the caller's own check fails as
        // well.
        auto sent = of_type(drain(), TUNER_REQUEST_START_TRANSFER);
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) return 0;
        EXPECT_EQ(sent[0].params[0], 1318u);
        EXPECT_EQ(sent[0].params[1], 0x4010u);
        download_model_handle_event(event(TUNER_REPLY_START_TRANSFER, 0));
        drain();
        // Program 0 is the PAT's entry for the network PID, not a service. The model has to pick
        // 929, the service named in the announcement.
        const tg::PatProgram programs[] = {{0, 0x10}, {929, kPmtPid}};
        download_model_handle_event(deliver(DEMUX_FID_PAT, tg::pat(0x4010, 0, programs), 0));
        drain();
        // Both components are in the PMT for either wave, so the choice rests on the tag alone:
        // 0x50 for BS and 0x51 for CS.
        const tg::PmtStream streams[] = {{0x0D, kBsPid, tg::stream_identifier_descriptor(0x50)},
                                         {0x0D, kCsPid, tg::stream_identifier_descriptor(0x51)}};
        download_model_handle_event(deliver(DEMUX_FID_PMT, tg::pmt(929, 0, 0x1FFF, {}, streams), kPmtPid));
        sent = of_type(drain(), DEMUX_REQUEST_START_FILTER);
        EXPECT_EQ(sent.size(), 2u);
        return sent.empty() ? 0 : sent[0].params[0];
    }
    // Answers each request of the model in turn: the start, the channel's deselection, then the
    // input. The input is BS (2) even when CS logos alone were announced. The queue is not drained
    // after the last reply, because the tuning request it causes is what the next step reads.
    void start_download() {
        download_model_handle_event(event(DOWNLOAD_REQUEST_STOP));
        drain();
        download_model_handle_event(event(M_DOWNLOAD_REQUEST_START_DOWNLOAD, 1));
        auto r = of_type(drain(), M_DOWNLOAD_REPLY_START_DOWNLOAD);
        ASSERT_EQ(r.size(), 1u);
        ASSERT_EQ(r[0].params[0], 0u);
        download_model_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0));
        auto io = of_type(drain(), M_IO_REQUEST_SELECT_INPUT_SOURCE);
        ASSERT_EQ(io.size(), 1u);
        EXPECT_EQ(io[0].params[0], 2u);
        download_model_handle_event(event(M_IO_REPLY_SELECT_INPUT_SOURCE, 0));
    }
    // The DII lists all the modules, but blocks are sent for the first `send` of them; 0 sends the
    // DII alone. Blocks hold 1024 bytes, so a larger module takes several.
    void carousel(uint16_t pid, uint32_t download_id, uint16_t version, std::vector<tg::CarouselModule> modules,
                  size_t send) {
        const tg::DiiCompatibility compat[] = {{0x0001, version}};
        download_model_handle_event(deliver(DEMUX_FID_DL_DII, tg::dii_compatible(3, download_id, 1024, compat, modules), pid));
        for (size_t m = 0; m < send && m < modules.size(); ++m) {
            const auto ddbs = tg::ddb(download_id, 1024, modules[m]);
            for (size_t i = 0; i < ddbs.size(); ++i) {
                const _event_t n = deliver(DEMUX_FID_DL_DDB, ddbs[i], pid, i + 1 < ddbs.size() ? 200 : 2000);
                if (n.header.type) download_model_handle_event(n);
            }
        }
    }
    // The name in the module's info is what the model chooses by. The type byte does not suffice,
    // since LOGO-00 and LOGO-02 are both sent with type 2 in the test below.
    static tg::CarouselModule module(uint16_t id, const char* name, uint8_t type, std::vector<tg::CarouselLogo> logos) {
        return {id, 1, tg::logo_carousel_module(type, logos), tg::module_name_info(name)};
    }
};

TEST_F(LogoDownload, KindOneFillsTheBsAndCsListsWithHighDefinitionModulesOnly) {
    announce(0xFE, 4, 5, 0xB5, 0x50);
    announce(0xFC, 6, 7, 0xC5, 0x51);
    // The sizes stay within the slots of 972 and 1152 bytes: 1500 % 1152 gives 348 for the type 5
    // image.
    const Bytes bs2 = image(900, 5), bs5 = image(1500 % 1152, 6), sd = image(400, 7), cs2 = image(800, 8);
    const std::vector<tg::LogoService> bs_services = {{4, 0x4010, 101}, {4, 0x4010, 102}, {4, 0x4010, 1001}};
    start_download();
    ASSERT_EQ(tune_wave(), kBsPid);
    // LOGO-00 names the same logo 7 and the same services as LOGO-02, so taking it by mistake
    // would put its image in the very slot that is checked below.
    carousel(kBsPid, 0xB5, 4,
             {module(1, "LOGO-00", 2, {{7, bs_services, sd}}), module(2, "LOGO-02", 2, {{7, bs_services, bs2}}),
              module(3, "LOGO-05", 5, {{7, bs_services, bs5}})},
             3);
    // The BS wave is complete: the CS wave is tuned on the BS transport stream.
    ASSERT_EQ(tune_wave(), kCsPid) << "the PMT is searched with the CS tag in the CS wave";
    carousel(kCsPid, 0xC5, 6, {module(1, "CS_LOGO-02", 2, {{9, {{6, 0x6020, 55}}, cs2}})}, 1);
    download_wait_save();
    // One progress notice covers both waves, and it comes after the CS wave; 4 is the good end and
    // 1 the failed one.
    const auto progress = of_type(drain(), M_NOTIFY_DOWNLOAD_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].params[0], 4u);
    EXPECT_EQ(download_state(), kDownloadIdle);

    EXPECT_EQ(logo(101, 2, 2), bs2) << "not the standard-definition LOGO-00";
    EXPECT_EQ(logo(102, 2, 2), bs2);
    EXPECT_EQ(logo(101, 5, 2), bs5);
    // Service 1001 must not wrap round into slot 1 of the thousand slots.
    EXPECT_TRUE(logo(1001 % 1000, 2, 2).empty());
    EXPECT_TRUE(logo(1001, 2, 2).empty()) << "service ids of 1000 and above are not stored";
    EXPECT_EQ(logo(55, 2, 3), cs2);
    EXPECT_TRUE(logo(55, 2, 2).empty());
    restart_model();
    EXPECT_EQ(logo(101, 5, 2), bs5);
    EXPECT_EQ(logo(55, 2, 3), cs2);
    // Both lists hold their downloads' versions: nothing is wanted any more.
    download_model_handle_event(event(M_DOWNLOAD_REQUEST_START_DOWNLOAD, 1));
    auto r = of_type(drain(), M_DOWNLOAD_REPLY_START_DOWNLOAD);
    ASSERT_EQ(r.size(), 1u);
    // Result 2 is the refusal when there is nothing to fetch: the lists now hold versions 5 and 7,
    // the ones announced.
    EXPECT_EQ(r[0].params[0], 2u);
}

// The stop of the BS filters is answered straight away, while blocks of the BS carousel can
// still wait in the section manager's queue: the reply clears the stored sections first, and
// such a block is then refused (no module for it). That refusal belongs to no wave: the CS
// wave goes on.
TEST_F(LogoDownload, ABsBlockRefusedAfterTheStopClearedTheSectionsDoesNotFailTheCsWave) {
    announce(0xFE, 4, 5, 0xB5, 0x50);
    announce(0xFC, 6, 7, 0xC5, 0x51);
    const Bytes bs2 = image(900, 5), cs2 = image(800, 8);
    const tg::CarouselModule bs = module(1, "LOGO-02", 2, {{7, {{4, 0x4010, 101}}, bs2}});
    start_download();
    ASSERT_EQ(tune_wave(), kBsPid);
    carousel(kBsPid, 0xB5, 4, {bs}, 1);
    // This reply clears the stored sections, so it has to come before the late block; otherwise
    // the block would still find its module.
    download_model_handle_event(event(DEMUX_REPLY_STOP_FILTER, 0, 0, 3));
    const _event_t late = deliver(DEMUX_FID_DL_DDB, tg::ddb(0xB5, 1024, bs).back(), kBsPid);
    ASSERT_EQ(late.header.type, kNotifySectionUpdateSection);
    ASSERT_EQ(late.params[0], 1u) << "the section manager refuses a block whose DII was cleared";
    download_model_handle_event(late);
    EXPECT_EQ(download_state(), kDownloadDownloading);
    // The CS wave's tuning request came before the refusal's notice: back in the queue.
    for (const _event_t& e : held) drtpfevent_post(gDtvQueue.load(), e);
    // The events are back in the queue now, and the tuning step expects to find one request, not
    // two.
    held.clear();
    ASSERT_EQ(tune_wave(), kCsPid);
    carousel(kCsPid, 0xC5, 6, {module(1, "CS_LOGO-02", 2, {{9, {{6, 0x6020, 55}}, cs2}})}, 1);
    download_wait_save();
    const auto progress = of_type(drain(), M_NOTIFY_DOWNLOAD_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].params[0], 4u);
    EXPECT_EQ(logo(101, 2, 2), bs2);
    EXPECT_EQ(logo(55, 2, 3), cs2);
}

// A refused block of the collection itself, after its DII, still ends the CS wave.
TEST_F(LogoDownload, ARefusedBlockAfterTheDiiFailsTheCsWave) {
    // With no BS announcement the BS wave is skipped, and the first tuning already leads to the CS
    // carousel.
    announce(0xFC, 6, 7, 0xC5, 0x51);
    start_download();
    ASSERT_EQ(tune_wave(), kCsPid);
    const tg::CarouselModule cs = module(1, "CS_LOGO-02", 2, {{9, {{6, 0x6020, 55}}, image(3000, 8)}});
    carousel(kCsPid, 0xC5, 6, {cs}, 0);
    Bytes stale = tg::ddb(0xC5, 1024, cs).front();
    // Cuts off the 4 bytes of the CRC and 4 bytes of data, so the section is shorter than its
    // length field says and is refused.
    const _event_t refused = deliver(DEMUX_FID_DL_DDB, Bytes(stale.begin(), stale.end() - 8), kCsPid);
    ASSERT_EQ(refused.params[0], 1u);
    download_model_handle_event(refused);
    const auto progress = of_type(drain(), M_NOTIFY_DOWNLOAD_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].params[0], 1u);
    EXPECT_EQ(download_state(), kDownloadIdle);
}

TEST_F(LogoDownload, ADiiOfTheWrongVersionRunsOutItsBudget) {
    announce(0xFE, 4, 5, 0xB5, 0x50);
    start_download();
    ASSERT_EQ(tune_wave(), kBsPid);
    carousel(kBsPid, 0xB5, 9, {module(2, "LOGO-02", 2, {{7, {{4, 0x4010, 101}}, image(100, 1)}})}, 1);
    EXPECT_EQ(download_state(), kDownloadDownloading);
    // An event of type 0 carries no request; it makes the model look at its clock. No time has
    // passed yet, so the download goes on.
    download_model_handle_event(event(0));
    EXPECT_EQ(download_state(), kDownloadDownloading);
    // One millisecond past the budget of 1,200,000 ms, which is twenty minutes. The clock is the
    // injected one, so nothing really waits.
    pmo_clock_advance_ms(1200001);
    download_model_handle_event(event(0));
    const auto progress = of_type(drain(), M_NOTIFY_DOWNLOAD_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].params[0], 1u);
    EXPECT_EQ(progress[0].params[1], 1u);
    EXPECT_EQ(download_state(), kDownloadIdle);
    EXPECT_TRUE(logo(101, 2, 2).empty());
}

TEST_F(LogoDownload, MalformedModulesAreReadOnlyWithinTheirBytes) {
    announce(0xFE, 4, 5, 0xB5, 0x50);
    // After the cut the module still announces an image of 300 bytes but holds 290 of them.
    Bytes short_module = tg::logo_carousel_module(2, std::vector<tg::CarouselLogo>{{7, {{4, 0x4010, 101}}, image(300, 1)}});
    short_module.resize(short_module.size() - 10);  // the image's data_size reaches past the end
    Bytes many = {0x02, 0xFF, 0xFF};                // 65,535 logos announced, none sent
    start_download();
    ASSERT_EQ(tune_wave(), kBsPid);
    carousel(kBsPid, 0xB5, 4,
             {tg::CarouselModule{2, 1, short_module, tg::module_name_info("LOGO-02")},
              tg::CarouselModule{3, 1, many, tg::module_name_info("LOGO-05")}},
             2);
    download_wait_save();
    EXPECT_TRUE(logo(101, 2, 2).empty());
    EXPECT_EQ(download_state(), kDownloadIdle) << "both modules taken: the download ends";
}

}  // namespace
}  // namespace dltest

namespace dltest {
namespace {

// The initial BS list comes from its resource when no stored list exists; a resource longer
// than the list leaves it empty.
TEST_F(Logos, AMissingStoredListIsRebuiltFromTheResource) {
    // The list is laid out by hand: a header, a thousand service slots of 12 bytes from offset 28,
    // then the image records. The first record therefore starts at 28 + 12 * 1000 = 12028.
    std::vector<uint8_t> list(658828, 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(list.data() + at, &v, 2); };
    list[24] = 1;  // one image record
    // 0xFFFF marks a slot as free. Left at zero, the slots would all read as service 0.
    for (uint32_t sid = 0; sid < 1000; ++sid) put16(28 + 12 * sid, 0xFFFF);
    // Slot 101 is at offset 28 + 1212 = 1240. It holds the service id, then 4 and the logo id 7,
    // the pair that the image record below repeats and is found by.
    put16(28 + 12 * 101, 101);
    put16(28 + 12 * 101 + 2, 4);
    put16(28 + 12 * 101 + 4, 7);
    const size_t rec = 12028;
    put16(rec, 7);
    put16(rec + 2, 4);
    // Each type has a pair of 16-bit values from offset 8 of the record, the second being the
    // image's length. For type 2 the pair is at 16, with the length 5 at 18.
    put16(rec + 8 + 4 * 2, 0);
    put16(rec + 8 + 4 * 2 + 2, 5);
    std::memcpy(list.data() + rec + 32, "HELLO", 5);
    const std::string root = g_data_path[0] ? std::string(g_data_path) : quarn::paths::store_root();
    // The resource file is a 4-byte length in the machine's byte order, followed by that many
    // bytes of list.
    auto write = [&](const std::vector<uint8_t>& data) {
        std::vector<uint8_t> blob(4);
        const uint32_t n = uint32_t(data.size());
        std::memcpy(blob.data(), &n, 4);
        blob.insert(blob.end(), data.begin(), data.end());
        FILE* f = std::fopen((root + "/defaultResource/logo_bs.res").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(blob.data(), 1, blob.size(), f);
        std::fclose(f);
    };
    write(list);
    // A stored list would be used in place of the resource, so it has to go before each restart.
    MacPD_removeSaveData("/data/Download_BS_LogoDataList.data");
    restart_model();
    EXPECT_EQ(logo(101, 2, 2), Bytes({'H', 'E', 'L', 'L', 'O'}));
    // One byte over the list's 658,828, with the same contents before it. The whole resource is
    // then turned down, not cut to fit, so service 101 has no logo.
    std::vector<uint8_t> longer = list;
    longer.push_back(0);
    write(longer);
    MacPD_removeSaveData("/data/Download_BS_LogoDataList.data");
    restart_model();
    EXPECT_TRUE(logo(101, 2, 2).empty());
}

}  // namespace
}  // namespace dltest
