// Device-layer initialisation, versions, identities, generation, resets and resources.
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <set>

#include "platform/foundation/paths.h"
#include "tuner-server/device/tests/services_fixture.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

using Common = ServicesTest;

// Init order is observed through the modules this file can see: the board I/O's panel
// timer word and the network's Wi-Fi mode are read, and the identities are copied.
TEST_F(Common, InitialisationOnAnEmptyStoreReadsVersionAndIdentities) {
  write(bundle_dir_ + "/Info.json",
        R"({"CFBundleIdentifier": "test.quarn.server", "CFBundleVersion": "2.1.5"})");
  quarn::Bundle::set_main("Quarn Server");
  std::string dat =
      "# comment\n\n  MAJOR: 9\nMINOR:9\nSUBMINOR : 9\nRELSTAGE: beta\nRELNO: 0x10\n"
      "SUFFIX: x\nCONTENTS_VERSION: 0x1abc\nno colon here\nODD-KEY.1: v\n";
  write(quarn::Bundle::main().resources_dir() + "/version.dat", dat);
  initset(84, "\x12", 1);
  initset(88, "\x34", 1);
  initset(96, "PRODUCT", 8);
  initset(160, "PANEL", 6);

  std::string out = captured([] { EXPECT_EQ(DRTPF_PD_Initialize(), 0u); });
  EXPECT_NE(out.find("unknown item of version ODD-KEY.1:v"), std::string::npos) << out;

  char buf[128];
  uint32_t len = 0;
  DRTPF_PD_GetMainVersionString(buf, sizeof buf, &len);
  EXPECT_STREQ(buf, "M2.1.5-b16x");
  EXPECT_EQ(len, 11u);
  DRTPF_PD_GetVersionString(buf, &len);
  EXPECT_STREQ(buf, "M2.1.5-b16x | K0.0.0.0");
  DRTPF_PD_GetFullVersionString(buf, &len);
  EXPECT_STREQ(buf, "M2.1.5-b16x | K0.0.0.0 | Rev.unknown");
  DRTPF_PD_GetMainVersionString(buf, 5, &len);
  EXPECT_STREQ(buf, "M2.1");
  EXPECT_EQ(DRTPF_PD_GetContentsVersion(), 0xabc);
  EXPECT_EQ(DRTPF_PD_GetSimpleVersionString(buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "2.1.5");
  EXPECT_EQ(DRTPF_PD_GetMakerId(), 0x12);
  EXPECT_EQ(DRTPF_PD_GetModelId(), 0x34);
  char info[64];
  DRTPF_PD_GetProductInfoString(info);
  EXPECT_STREQ(info, "PRODUCT");
  DRTPF_PD_GetPanelInfoString(info);
  EXPECT_STREQ(info, "PANEL");
  EXPECT_EQ(DRTPF_PD_Finalize(), 0u);
}

TEST_F(Common, VersionKeysAbsentOrLongAndFileMissing) {
  write(bundle_dir_ + "/Info.json", R"({"CFBundleIdentifier": "t", "CFBundleVersion": "2.1.5"})");
  quarn::Bundle::set_main("Quarn Server");
  write(quarn::Bundle::main().resources_dir() + "/version.dat",
        "MAJOR:0\nMINOR:0\nRELSTAGE:b\nRELNO:16\nSUFFIX:abcdefghijklmnopqrst\n");
  captured([] { DRTPF_PD_Initialize(); });
  char buf[64];
  uint32_t len = 0;
  DRTPF_PD_GetMainVersionString(buf, sizeof buf, &len);
  EXPECT_STREQ(buf, "M2.1-b16abcdefghijklmnop");  // no SUBMINOR: 0; suffix cut to 16

  std::remove((quarn::Bundle::main().resources_dir() + "/version.dat").c_str());
  std::string out = captured([] { DRTPF_PD_Initialize(); });
  EXPECT_NE(out.find("### fail to open 'version.dat' ###"), std::string::npos);
  DRTPF_PD_GetMainVersionString(buf, sizeof buf, &len);
  EXPECT_STREQ(buf, "M0.0-");
  uint32_t untouched = 99;
  DRTPF_PD_GetMainVersionString(buf, 0, &untouched);
  EXPECT_EQ(untouched, 99u);
}

TEST_F(Common, LogLevelsAllOneOrNone) {
  DRTPF_PD_SetLogLevel(0, 5);
  for (uint8_t v : g_pd_log) EXPECT_EQ(v, 5);
  DRTPF_PD_SetLogLevel(35, 0x102);  // low bytes used
  EXPECT_EQ(g_pd_log[35], 2);
  DRTPF_PD_SetLogLevel(67, 9);
  DRTPF_PD_SetLogLevel(0x143, 9);  // low byte 67
  for (int i = 0; i < PD_LOG_MODULE_COUNT; i++) EXPECT_NE(g_pd_log[i], 9);
}

TEST_F(Common, FirmwareIdIsLookedUpOnceAndDefaultsOutsideTheTable) {
  uint32_t n = 5;
  initset(80, &n, 4);
  int32_t number = -1, def = -1;
  std::string out = captured([&] { EXPECT_STREQ(DRTPF_PD_GetPRODUCTFWID(&number, &def), "QVX_BRISCA_N512"); });
  EXPECT_NE(out.find("### PRODUCTFWID = QVX_BRISCA_N512 (5) ###"), std::string::npos);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(def, 0);
  n = 8;
  initset(80, &n, 4);
  EXPECT_STREQ(DRTPF_PD_GetPRODUCTFWID(nullptr, nullptr), "QVX_BRISCA_N512");  // kept
  DRTPF_PD_ResetCommonForTests();
  captured([&] { EXPECT_STREQ(DRTPF_PD_GetPRODUCTFWID(&number, &def), "default"); });
  EXPECT_EQ(def, 1);
}

TEST_F(Common, BoardAndProductSerials) {
  char pcb[33];
  EXPECT_EQ(DRTPF_PD_GetPcbUniqueId(pcb), -1);
  char in[33] = "ABC";
  EXPECT_EQ(DRTPF_PD_SetPcbUniqueId(in), 33);
  EXPECT_EQ(DRTPF_PD_GetPcbUniqueId(pcb), 4);
  EXPECT_STREQ(pcb, "ABC");
  std::memset(in, 'Z', sizeof in);
  DRTPF_PD_SetPcbUniqueId(in);
  EXPECT_EQ(DRTPF_PD_GetPcbUniqueId(pcb), 33);  // byte 32 forced to 0 after the load
  EXPECT_EQ(pcb[32], '\0');

  // Tessim key: only 11 characters are stored.
  char product[16];
  for (const char* bad : {"0123456789", "012345678901"}) {
    std::string out = captured([&] { DRTPF_PD_SetTessimkey(bad); });
    EXPECT_NE(out.find("NG : receive StrLen ="), std::string::npos);
  }
  EXPECT_EQ(DRTPF_PD_GetProductUniqueId(product, sizeof product), -1);
  EXPECT_NE(captured([] { DRTPF_PD_SetTessimkey("ABCDEFGHIJK"); }).find("OK"), std::string::npos);
  std::memset(product, 0x55, sizeof product);
  EXPECT_EQ(DRTPF_PD_GetProductUniqueId(product, sizeof product), 12);
  EXPECT_STREQ(product, "ABCDEFGHIJK");
  EXPECT_EQ(static_cast<uint8_t>(product[12]), 0x55);  // nothing beyond the 12 bytes
  // The buffer size is honoured: a small buffer gets a cut, terminated serial.
  char small[6];
  std::memset(small, 0x55, sizeof small);
  EXPECT_EQ(DRTPF_PD_GetProductUniqueId(small, sizeof small), 12);
  EXPECT_STREQ(small, "ABCDE");
  EXPECT_EQ(DRTPF_PD_GetProductUniqueId(small, 0), -1);
}

TEST_F(Common, GeneratedServerIdsAreVersion4AndStoredByInstance0Only) {
  std::set<std::string> seen;
  for (int i = 0; i < 32; i++) {
    uint8_t id[16];
    ASSERT_EQ(DRTPF_PD_GenerateServerUniqueId(id), 0);
    char text[37];
    DRTPF_PD_GetServerUniqueIdString(id, text);
    ASSERT_EQ(std::strlen(text), 36u);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 32u);

  uint8_t id[16] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t got[16] = {};
  EXPECT_EQ(DRTPF_PD_GetServerUniqueId(got), -1);
  TunerIFProxy_SetStartOptions(1, 1);
  EXPECT_EQ(DRTPF_PD_SetServerUniqueId(id), 16);  // not stored by instance 1
  TunerIFProxy_SetStartOptions(0, 1);
  EXPECT_EQ(DRTPF_PD_GetServerUniqueId(got), -1);
  EXPECT_EQ(DRTPF_PD_SetServerUniqueId(id), 16);
  EXPECT_EQ(DRTPF_PD_GetServerUniqueId(got), 16);
  EXPECT_EQ(std::memcmp(got, id, 16), 0);
  char text[37];
  DRTPF_PD_GetServerUniqueIdString(id, text);
  EXPECT_STREQ(text, "deadbeef-0102-0304-0506-0708090a0b0c");
}

TEST_F(Common, ProductGenerationStartsAtZeroAndCounts) {
  int32_t g = -1;
  EXPECT_EQ(DRTPF_PD_GetProductGeneration(&g), 0u);
  EXPECT_EQ(g, 0);
  DRTPF_PD_IncreaseProductGeneration();
  DRTPF_PD_IncreaseProductGeneration_DBG();
  EXPECT_EQ(captured([] { DRTPF_PD_ShowProductGeneration_DBG(); }), " product generation = 2\n");
  DRTPF_PD_ClearProductGeneration_DBG();
  DRTPF_PD_GetProductGeneration(&g);
  EXPECT_EQ(g, 0);
}

TEST_F(Common, RemoteControlUserInfoAndResets) {
  EXPECT_NE(captured([] { SetRemoteControlUserInfo_Debug(1, "a", "b", 1); }).find("arg type error"), std::string::npos);
  std::string long_text(201, 'x');
  EXPECT_NE(captured([&] { SetRemoteControlUserInfo_Debug(0, long_text.c_str(), "b", 1); })
                .find("arg user_account length error"), std::string::npos);
  EXPECT_NE(captured([&] { SetRemoteControlUserInfo_Debug(0, "a", long_text.c_str(), 1); })
                .find("arg user_passwd length eeror"), std::string::npos);
  std::string out = captured([] { SetRemoteControlUserInfo_Debug(0, "account", "s3cret-word", 77); });
  EXPECT_EQ(out.find("s3cret-word"), std::string::npos);  // never echoed
  char pw[200];
  DRTPF_PD_Pref_GetData(3103, pw, sizeof pw);
  EXPECT_STREQ(pw, "s3cret-word");
  uint32_t value = 0;
  DRTPF_PD_Pref_GetData(3303, &value, 4);
  EXPECT_EQ(value, 77u);
  DRTPF_PD_Reset_OmbrelInfo();
  DRTPF_PD_Pref_GetData(3103, pw, sizeof pw);
  EXPECT_EQ(pw[0], '\0');
  DRTPF_PD_Pref_GetData(3303, &value, 4);
  EXPECT_EQ(value, 0u);

  uint32_t tc = 0xFFFFFFFF;
  DRTPF_PD_Pref_SetData(3308, &tc, 4);
  EXPECT_EQ(DRTPF_PD_Reset_TransCodeConfig(), 0u);
  DRTPF_PD_Pref_GetData(3308, &tc, 4);
  EXPECT_EQ(tc, 0u);
}

TEST_F(Common, OutsideDeliveryNeedsTheFlagAndAMask) {
  uint8_t on = 1;
  DRTPF_PD_Pref_SetData(3359, &on, 1);
  uint32_t mask = 0;
  DRTPF_PD_Pref_SetData(3360, &mask, 4);
  std::string out = captured([] { EXPECT_EQ(DRTPF_PD_CheckEnableOutsideDelivery(), 0u); });
  EXPECT_NE(out.find("outside delivery disable   result = 0, typeMask = 0"), std::string::npos) << out;
  mask = 4;
  DRTPF_PD_Pref_SetData(3360, &mask, 4);
  EXPECT_EQ(DRTPF_PD_CheckEnableOutsideDelivery(), 1u);
  on = 2;
  DRTPF_PD_Pref_SetData(3359, &on, 1);
  out = captured([] { EXPECT_EQ(DRTPF_PD_CheckEnableOutsideDelivery(), 0u); });
  EXPECT_NE(out.find("enableField = 2"), std::string::npos);
}

TEST_F(Common, SelfTestsOnThisHost) {
  EXPECT_EQ(DRTPF_PD_SelfTest_AdcCheck(1), 0u);
  EXPECT_EQ(DRTPF_PD_SelfTest_AdcCheck(0x102), 0u);
  EXPECT_NE(captured([] { DRTPF_PD_SelfTest_AdcCheck(3); }).find("invalid parameter 3"), std::string::npos);
  EXPECT_EQ(DRTPF_PD_SelfTest_CodecCheck(), 0u);
  EXPECT_EQ(DRTPF_PD_SelfTest_ModemIC(), 0u);
  EXPECT_EQ(DRTPF_PD_GetKernelVersion(), 0);
}

void write_gz(const std::string& path, const std::string& bytes) {
  gzFile f = gzopen(path.c_str(), "wb");
  gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(f);
}

TEST_F(Common, ResourceReaderReadsGzipAndPlainBelowTheStoreRoot) {
  const std::string root = quarn::paths::store_root();
  quarn::paths::make_dirs(root + "/res");
  std::string content = std::string("\x05\x00\x00\x00", 4) + "hello";
  write_gz(root + "/res/logo.gz", content);
  write(root + "/res/plain.bin", content);
  write(root + "/res/short.bin", "ab");
  for (const char* name : {"res/logo.gz", "/res/plain.bin"}) {
    uint32_t size = 0;
    pd_resource_t r = DRTPF_PD_ResourceReader_open(name, &size);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(size, 5u);
    char buf[8] = {};
    EXPECT_EQ(DRTPF_PD_ResourceReader_read(r, buf, 5), 5);
    EXPECT_STREQ(buf, "hello");
    DRTPF_PD_ResourceReader_seek(r, 3);
    EXPECT_EQ(DRTPF_PD_ResourceReader_read(r, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "lo");
    DRTPF_PD_ResourceReader_close(r);
  }
  uint32_t size = 0;
  EXPECT_EQ(DRTPF_PD_ResourceReader_open("res/short.bin", &size), nullptr);
  EXPECT_EQ(DRTPF_PD_ResourceReader_open("res/missing", &size), nullptr);
  EXPECT_EQ(DRTPF_PD_ResourceReader_open("../outside", &size), nullptr);
}

}  // namespace
