// The bulletin-board model: a CS board scan on sections built by tsgen and stored by the
// section manager, with the titles of the NBIT reference and the texts of the NBIT messages
// of the SI prime transport stream, checked against libaribb24 when it is installed.
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/descriptors.h"
#include "tuner-server/models/epg/tests/download_fixture.h"

#ifdef BOARD_HAVE_ARIBB24
// The library's headers declare C functions without extern "C".
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}
#endif

namespace dltest {
namespace {

constexpr uint16_t kNetwork = 7, kTs = 0x7040, kPrimeTs = 0x7041;

std::string decode(const uint8_t* bytes, size_t n) {
#ifdef BOARD_HAVE_ARIBB24
    arib_instance_t* instance = arib_instance_new(nullptr);
    arib_decoder_t* decoder = arib_get_decoder(instance);
    char out[4096] = {};
    arib_initialize_decoder(decoder);
    const size_t got = arib_decode_buffer(decoder, bytes, n, out, sizeof out - 1);
    arib_finalize_decoder(decoder);
    arib_instance_destroy(instance);
    return std::string(out, got);
#else
    (void)bytes;
    (void)n;
    return {};
#endif
}

class Board : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        ASSERT_EQ(Board_Initialize(), 0u);
        g_script.ts = {{3, kNetwork, kTs, 1653}, {3, kNetwork, kPrimeTs, 1673}};
    }
    void TearDown() override {
        Board_Finalize();
        DownloadTest::TearDown();
    }
    std::vector<_event_t> handle(const _event_t& e) {
        board_model_handle_event(e);
        return drain();
    }
    // Start, player stopped, requested stream tuned: the reference filters run.
    void to_reference() {
        auto sent = handle(event(M_BOARD_REQUEST_START, kNetwork, kTs));
        ASSERT_EQ(of_type(sent, M_DTVPLAYER_REQUEST_SELECT_CHANNEL).size(), 1u);
        sent = handle(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0));
        auto tune = of_type(sent, TUNER_REQUEST_START_TRANSFER);
        ASSERT_EQ(tune.size(), 1u);
        EXPECT_EQ(tune[0].params[0], 1653u);
        EXPECT_EQ(tune[0].params[1], kTs);
        ASSERT_EQ(of_type(sent, M_BOARD_REPLY_START).size(), 1u);
        sent = of_type(handle(event(TUNER_REPLY_START_TRANSFER, 0)), DEMUX_REQUEST_START_FILTER);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].params[1], 10u);
        EXPECT_EQ(sent[0].params[2], 21000u);
        EXPECT_EQ(sent[1].params[1], 25u);
        EXPECT_EQ(board_state(), uint32_t(BOARD_REFERENCE_FILTERS));
    }
    std::vector<_event_t> bit() {
        const Bytes prime = tg::si_prime_ts_descriptor(1, 61390, kNetwork, kPrimeTs, {});
        const auto s = tg::bit(kNetwork, 1, false, prime, {});
        return handle(deliver(DEMUX_FID_BIT, s[0], 0x24));
    }
    std::vector<_event_t> nbit(bool reference, std::vector<tg::NbitInformation> info) {
        const auto s = tg::nbit(reference, kNetwork, 1, info);
        return handle(deliver(reference ? DEMUX_FID_NBIT_REF : DEMUX_FID_NBIT_MSG, s[0], 0x25));
    }
    static tg::NbitInformation info(uint16_t id, std::vector<std::pair<std::string, std::string>> texts) {
        tg::NbitInformation i;
        i.information_id = id;
        for (auto& [title, text] : texts) {
            const Bytes d = tg::board_information_descriptor(title, text);
            i.descriptors.insert(i.descriptors.end(), d.begin(), d.end());
        }
        return i;
    }
    // The prime stream tuned, the message filter running.
    void to_messages(const std::vector<_event_t>& sent) {
        auto tune = of_type(sent, TUNER_REQUEST_START_TRANSFER);
        ASSERT_EQ(tune.size(), 1u);
        EXPECT_EQ(tune[0].params[0], 1673u);
        EXPECT_EQ(tune[0].params[1], kPrimeTs);
        auto f = of_type(handle(event(TUNER_REPLY_START_TRANSFER, 0)), DEMUX_REQUEST_START_FILTER);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].params[1], 24u);
        EXPECT_EQ(board_state(), uint32_t(BOARD_MESSAGE_FILTER));
    }
    void check_boards() {
        const BoardInfoList_t* list = nullptr;
        ASSERT_EQ(DRTPF_Model_Board_GetBoardInfoList(&list), 0u);
        ASSERT_EQ(list->numberOfBoards, 3);
        const Bytes title = tg::arib("お知らせ"), text1 = tg::arib("メンテナンスのため"),
                    text2 = tg::arib("放送を休止します。");
        const BoardInfo_t& b = list->board[0];
        EXPECT_EQ(b.information_id, 0x0101);
        EXPECT_EQ(Bytes(b.title, b.title + b.title_length), title);
        Bytes both = text1;
        both.insert(both.end(), text2.begin(), text2.end());
        EXPECT_EQ(Bytes(b.text, b.text + b.text_length), both) << "the first descriptor's text, then the second's";
        const BoardInfo_t zero{};
        EXPECT_EQ(std::memcmp(&list->board[1], &zero, sizeof zero), 0) << "information_id 0 stays empty";
        EXPECT_EQ(list->board[2].information_id, 0x0103);
#ifdef BOARD_HAVE_ARIBB24
        EXPECT_EQ(decode(b.title, b.title_length), "お知らせ");
        EXPECT_EQ(decode(b.text, b.text_length), "メンテナンスのため放送を休止します。");
#endif
        DRTPF_Model_Board_ReleaseBoardInfoList();

        // The media server's reading skips the entry without an information id.
        const dms_board_entry_t* entries = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(Board_GetDmsBoardList(&entries, &count), 0u);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(Bytes(entries[0].title, entries[0].title + entries[0].title_length), title);
        EXPECT_EQ(Bytes(entries[0].text, entries[0].text + entries[0].text_length), both);
        EXPECT_EQ(Bytes(entries[1].title, entries[1].title + entries[1].title_length), tg::arib("番組"));
        Board_ReleaseDmsBoardList();
        EXPECT_EQ(Board_GetDmsBoardList(nullptr, &count), DRTPF_ERR_BAD_ARGUMENT);
    }
    std::vector<tg::NbitInformation> references() {
        return {info(0x0101, {{"お知らせ", ""}}), info(0, {{"空", ""}}), info(0x0103, {{"番組", ""}})};
    }
    std::vector<tg::NbitInformation> messages() {
        return {info(0x0101, {{"", "メンテナンスのため"}, {"", "放送を休止します。"}}), info(0, {{"", "x"}}),
                info(0x0103, {{"", "新番組"}})};
    }
    void finish_scan() {
        auto sent = nbit(false, messages());
        ASSERT_EQ(of_type(sent, TUNER_REQUEST_STOP_TRANSFER).size(), 1u);
        sent = handle(event(TUNER_REPLY_STOP_TRANSFER, 0));
        auto done = of_type(sent, M_NOTIFY_BOARD_COMPLETED);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].params[0], 0u);
        EXPECT_EQ(board_state(), uint32_t(BOARD_IDLE));
    }
};

TEST_F(Board, BitBeforeTheReference) {
    to_reference();
    EXPECT_TRUE(of_type(bit(), TUNER_REQUEST_START_TRANSFER).empty()) << "no boards yet";
    to_messages(nbit(true, references()));
    finish_scan();
    check_boards();
}

TEST_F(Board, BitAfterTheReference) {
    to_reference();
    EXPECT_TRUE(of_type(nbit(true, references()), TUNER_REQUEST_START_TRANSFER).empty()) << "no prime TS yet";
    to_messages(bit());
    finish_scan();
    check_boards();
}

TEST_F(Board, AStopDuringTheMessagesIsAnsweredWithoutCompletion) {
    to_reference();
    bit();
    to_messages(nbit(true, references()));
    auto sent = handle(event(M_BOARD_REQUEST_STOP, 0, 0, 0, 0, 0, 9));
    auto stop = of_type(sent, DEMUX_REQUEST_STOP_FILTER);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].params[2], 3u);
    sent = handle(event(DEMUX_REPLY_STOP_FILTER, 0));
    ASSERT_EQ(of_type(sent, TUNER_REQUEST_STOP_TRANSFER).size(), 1u);
    sent = handle(event(TUNER_REPLY_STOP_TRANSFER, 0));
    auto reply = of_type(sent, M_BOARD_REPLY_STOP);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].header.transactionId, 9);
    EXPECT_EQ(reply[0].params[0], 0u);
    EXPECT_TRUE(of_type(sent, M_NOTIFY_BOARD_COMPLETED).empty());
    EXPECT_EQ(board_state(), uint32_t(BOARD_IDLE));
}

TEST_F(Board, UnknownStreamsAndTunerErrorsFailTheScan) {
    auto sent = handle(event(M_BOARD_REQUEST_START, kNetwork, 0x7777));
    sent = handle(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0));
    ASSERT_EQ(of_type(sent, M_BOARD_REPLY_START).size(), 1u);
    auto done = of_type(sent, M_NOTIFY_BOARD_COMPLETED);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].params[0], kBoardFailed);
    to_reference();
    EXPECT_EQ(of_type(handle(event(M_BOARD_REQUEST_START, kNetwork, kTs)), M_BOARD_REPLY_START)[0].params[0],
              DRTPF_ERR_WRONG_STATE);
    bit();
    nbit(true, references());
    sent = handle(event(TUNER_REPLY_START_TRANSFER, 5));
    done = of_type(sent, M_NOTIFY_BOARD_COMPLETED);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].params[0], kBoardFailed);
    EXPECT_EQ(DRTPF_Model_Board_GetBoardInfoList(nullptr), DRTPF_ERR_BAD_ARGUMENT);
}

TEST_F(Board, MismatchingMessagesClearTheList) {
    to_reference();
    bit();
    to_messages(nbit(true, references()));
    auto sent = nbit(false, {info(0x0101, {{"", "a"}}), info(0, {}), info(0x0999, {{"", "b"}})});
    ASSERT_EQ(of_type(sent, TUNER_REQUEST_STOP_TRANSFER).size(), 1u);
    const BoardInfoList_t* list = nullptr;
    ASSERT_EQ(DRTPF_Model_Board_GetBoardInfoList(&list), 0u);
    EXPECT_EQ(list->numberOfBoards, 0);
    DRTPF_Model_Board_ReleaseBoardInfoList();
}

}  // namespace
}  // namespace dltest
