// Remote-control code files below the store root, the tables built from them and the format
// selection.
#include "tuner-server/device/tests/submicom_fixture.h"

namespace {

TEST_F(Submicom, CodeFileMapsCodesToKeys) {
    write_store("app/rc_code/drtpf_rccode0.rc",
                "// remote control of format 0\n"
                "# comment\n"
                " RC_MUTE 22\n"
                "RC_TYPE  TEST0\n"
                "RC_USAGE 0\n"
                "RC_CUSTOM_L 2\n"
                "RC_POWER\t1A\n"
                "RC_VOL_UP 11B\n"
                "RC_JIG_INSPECTION1 40\n"
                "RC_NOT_A_KEY 41\n"
                "RC_TERMINATE FE\n");
    SubmicomManagerEvtUpIrTblReload(0);
    struct {
        uint8_t code;
        uint16_t key;
    } cases[] = {{0x1A, 0x5A}, {0x1B, 0x20}, {0x40, 0x201}, {0x41, 0xFFFF},
                 {0x22, 0xFFFF}, {0xFE, 0xFFFF}, {0x00, 0xFFFF}};
    for (auto c : cases) EXPECT_EQ(SubmicomIrLookup(c.code, 0), c.key) << int(c.code);
    uint8_t f[6];
    SubmicomIrFormatBytes(f);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[2], 2);
    EXPECT_EQ(f[1], 0xFF);  // not set by the file: kept
}

TEST_F(Submicom, MissingOrCommentOnlyFileFindsNoKey) {
    SubmicomManagerEvtUpIrTblReload(6);
    EXPECT_EQ(SubmicomIrLookup(0x00, 0), 0xFFFF);
    write_store("app/rc_code/drtpf_rccode6.rc", "// nothing\n#\n\n");
    SubmicomManagerEvtUpIrTblReload(6);
    EXPECT_EQ(SubmicomIrLookup(0x00, 0), 0xFFFF);  // only the closing pair {0, 0xFFFF}
}

TEST_F(Submicom, CustomCodeSelectsMainOrSubTable) {
    write_store("app/rc_code/drtpf_rccode5.rc",
                "RC_USAGE 1\nRC_CUSTOM_L 10\nRC_CUSTOM_SUB 20\nRC_POWER 1A\n");
    write_store("app/rc_code/drtpf_rccode_sub.rc", "RC_TYPE SUB\nRC_MENU 1A\n");
    SubmicomManagerEvtUpIrTblReload(1);
    EXPECT_EQ(SubmicomIrLookup(0x1A, 0x10), 0x5A);
    EXPECT_EQ(SubmicomIrLookup(0x1A, 0x20), 0x60);
    EXPECT_EQ(SubmicomIrLookup(0x1A, 0x30), 0xFFFF);
    // Format 0 without its file: both tables released; the sub custom code stays.
    Submicom_SendEvent_IrFormat(0);
    EXPECT_EQ(SubmicomIrLookup(0x1A, 0x20), 0xFFFF);
    uint8_t f[6];
    SubmicomIrFormatBytes(f);
    EXPECT_EQ(f[5], 0x20);
}

TEST_F(Submicom, FormatSelectionSendsTheRequestAndReloadsOnlyItsFormats) {
    write_store("app/rc_code/drtpf_rccode5.rc", "RC_POWER 1A\n");
    Submicom_SendEvent_IrFormat(5);
    EXPECT_EQ(SubmicomIrFormat(), 5);
    auto ev = down_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].header.type, M_SUBMICOM_REQUEST_IR_FORMAT);
    EXPECT_EQ(ev[0].params[0], 2u);
    EXPECT_EQ(ev[0].params[1], 0x80630FEEu);
    EXPECT_EQ(ev[0].params[2], 0x48D7u);
    Submicom_SendEvent_IrFormat(3);  // request sent, tables kept
    EXPECT_EQ(SubmicomIrLookup(0x1A, 0), 0x5A);
    ev = down_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].params[1], 0x778880EEu);
    Submicom_SendEvent_IrFormat(7);
    EXPECT_TRUE(down_events().empty());
    // The down-event task answers the stored request at once and forwards it to the link.
    SubmicomEvtDown(ev[0]);
    EXPECT_EQ(of_type(model_events(), drtpfevent_reply_type(M_SUBMICOM_REQUEST_IR_FORMAT)).size(), 1u);
    auto msgs = link_requests();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].id, 13);
    EXPECT_EQ(msgs[0].param1, 0x778880EEu);
    EXPECT_EQ(msgs[0].param2, 1u);
}

TEST_F(Submicom, CodeFileNamesOutsideTheStoreAreRefused) {
    SubmicomManagerEvtUpIrTblInitialize("../../etc/passwd");
    EXPECT_EQ(SubmicomIrLookup(0x00, 0), 0xFFFF);
}

}  // namespace
