// Start options, log-level lists, the instance argument and the start-up's model order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/host/app_delegate.h"
#include "tuner-server/host/startup.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/entry/start_options.h"
#include "tuner-server/entry/startup_registry.h"
#include "tuner-server/events/model_log.h"

#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

// The strings are taken by value so the parser gets writable text that lives until the call
// returns. The closing null pointer follows the convention of main's argv and is not counted in
// the argument count.
int parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return start_options_parse(static_cast<int>(args.size()), argv.data());
}

TEST(StartOptions, Words) {
  start_options_reset();
  // The first element stands for the program name. "-p 1" is one word with a space inside, while
  // -i, -s and -c take their value from the next word; "-4" is therefore read as the value of -c
  // and does not end the parse.
  EXPECT_EQ(parse({"", "-p 1", "-i", "BS", "-s", "SUBM", "-c", "-4", "--ifname=eth0"}),
            START_OPTIONS_RUN);
  EXPECT_EQ(g_options.procnum, 1);
  EXPECT_EQ(g_options.input, 2);
  EXPECT_EQ(g_options.start, 0);
  EXPECT_EQ(g_options.channel, 0);
  EXPECT_STREQ(g_options.ifname, "eth0");
  // There is no reset before this second parse, so the options keep their earlier values: input is
  // still 2 from "BS" after the unknown word "HDMI3".
  EXPECT_EQ(parse({"", "-i", "HDMI3", "--fwup=SUCCESS", "--hastuner=3"}), START_OPTIONS_RUN);
  EXPECT_EQ(g_options.input, 2);  // unchanged
  EXPECT_EQ(g_options.fwup, 0);
  EXPECT_EQ(g_options.hastuner, 3);
  for (std::vector<std::string> stop : std::vector<std::vector<std::string>>{
           {"", "-t", "3"}, {"", "-?"}, {"", "--help"}, {"", "-v"}, {"", "-L", "x"}})
    EXPECT_EQ(parse(stop), START_OPTIONS_EXIT) << stop[1];
  // g_options is shared by the whole process, so the values set here must not reach the next test.
  start_options_reset();
}

std::vector<std::pair<int, int>> g_levels;
void record_level(uint8_t module, uint8_t level) { g_levels.emplace_back(module, level); }

TEST(StartOptions, LogLevelLists) {
  // Entries are split at semicolons, with spaces allowed around the numbers: "1:3; 0x10 : 2" gives
  // module 1 level 3 and module 16 level 2. A bad entry ends the reading but keeps what came
  // before it, so "2:4" after "junk" is not applied.
  struct Case {
    const char* text;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {{"1:3; 0x10 : 2", {{1, 3}, {16, 2}}},
               {"1:3;junk;2:4", {{1, 3}}},
               {"0X10:1", {{0, 1}}},  // upper-case X: decimal, read up to the X
               {"5:x", {}}};
  for (const Case& c : cases) {
    g_levels.clear();
    reflect_logsettings_with(c.text, 255, record_level);
    EXPECT_EQ(g_levels, c.expected) << c.text;
  }
  uint32_t v = 0;
  // The result is a status, 0 or -1, and the number comes back through the pointer.
  EXPECT_EQ(str2unsigned("0x1f", &v), 0);
  EXPECT_EQ(v, 31u);
  EXPECT_EQ(str2unsigned("junk", &v), -1);
}

// The option and its number must share one argument: split in two they count as absent and give
// -1. With duplicates the last one wins, and a value that is not a number gives 0, not -1.
TEST(InstanceArgument, OneArgumentAnyCase) {
  EXPECT_EQ(brisca::parse_instance_argument({"quarn-server", "-p 1"}), 1);
  EXPECT_EQ(brisca::parse_instance_argument({"quarn-server", "-P 1"}), 1);
  EXPECT_EQ(brisca::parse_instance_argument({"quarn-server", "-p", "1"}), -1);
  EXPECT_EQ(brisca::parse_instance_argument({"quarn-server", "-p 0", "-p 1"}), 1);
  EXPECT_EQ(brisca::parse_instance_argument({"quarn-server", "-p x"}), 0);
}

std::vector<std::string> g_calls;
// Makes a pair of entry points that log their call and report success with 0; for Timer the log
// reads "init Timer" and "spawn Timer".
#define FAKE_MODEL(N)                                   \
  uint32_t init_##N() { g_calls.push_back("init " #N); return 0; } \
  uint32_t spawn_##N() { g_calls.push_back("spawn " #N); return 0; }
FAKE_MODEL(Dispatcher)
FAKE_MODEL(Timer)
FAKE_MODEL(System)
FAKE_MODEL(Mail)

void run_cmain(std::vector<std::string> args) {
  // The models are registered in an order that differs from both expected sequences, so a start-up
  // that merely followed registration would fail the test.
  Brisca_ResetStartup();
  Brisca_RegisterModel({"Timer", init_Timer, spawn_Timer, nullptr, nullptr, nullptr});
  Brisca_RegisterModel({"Mail", init_Mail, spawn_Mail, nullptr, nullptr, nullptr});
  Brisca_RegisterModel({"System", init_System, spawn_System, nullptr, nullptr, nullptr});
  Brisca_RegisterModel({"Dispatcher", init_Dispatcher, spawn_Dispatcher, nullptr, nullptr, nullptr});
  EXPECT_FALSE(Brisca_RegisterModel({"NoSuchModel", nullptr, nullptr, nullptr, nullptr, nullptr}));
  g_calls.clear();
  start_options_reset();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  EXPECT_EQ(Cmain(static_cast<int>(argv.size()), argv.data()), 0);
  EXPECT_TRUE(Brisca_StartupCompleted());
  // Completion is checked before this point, while the models are still up; they are stopped
  // before the runtime beneath them is reset.
  Brisca_StopModels();
  pmo_runtime_reset();
}

TEST(Startup, ModelsInTheFixedOrder) {
  run_cmain({"", "-p 0"});
  // Every init comes before the first spawn, and the two passes have their own orders: Mail is
  // first to initialize but third to spawn.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"init Mail", "init Dispatcher", "init System",
                                               "init Timer", "spawn Dispatcher", "spawn System",
                                               "spawn Mail", "spawn Timer"}));
  // After a firmware update only the reduced set runs, without mail.
  run_cmain({"", "-p 0", "--fwup=SUCCESS"});
  // Timer is left out as well, although run_cmain registered it again for this run.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"init Dispatcher", "init System",
                                               "spawn Dispatcher", "spawn System"}));
  start_options_reset();
  Brisca_ResetStartup();
}

std::vector<std::vector<uint64_t>> g_events;
std::vector<std::pair<int, int>> g_model_levels;
uint8_t g_block[4096];

// The initial-setting block and the one-shot markers reach the start-up's steps.
TEST(Startup, InitialSettingsAndMarkers) {
  std::memset(g_block, 0, sizeof g_block);
  g_block[0] = 5;   // remote-control format: any value but 0 and 6
  g_block[64] = 7;  // the models' level
  // The block was zeroed above, so byte 0 and byte 4 are the two formats, byte 64 the common level
  // and the text from byte 376 the per-model list.
  std::strcpy(reinterpret_cast<char*>(g_block + 376), "3:1;0x10:2");
  g_block[4] = 9;   // key format
  // The markers a previous run left in the store.
  pmo_libinit();
  int32_t part = pmo_mtd_open(0, 3, PMO_MTD_MODE_WRITE);  // a store that is not blank
  ASSERT_GE(part, 0);
  ASSERT_GE(pmo_mtd_write(part, 0, g_block, 64), 0);
  pmo_mtd_close(part);
  // Both markers must exist before Cmain runs, since the start-up looks for them there to decide
  // whether to send the format events.
  ASSERT_EQ(pmo_mtd_create_file("./setting/rcfmtActivate.dat"), 0);
  ASSERT_EQ(pmo_mtd_create_file("./setting/keyfmtActivate.dat"), 0);

  Brisca_ResetStartup();
  brisca_startup_services_t services{};
  services.initset_block = [] { return static_cast<const uint8_t*>(g_block); };
  services.model_set_log_level = [](uint8_t m, uint8_t l) { g_model_levels.emplace_back(m, l); };
  services.submicom_send_event = [](uint32_t type, uint64_t p1, uint64_t p2, uint64_t p3) {
    g_events.push_back({type, p1, p2, p3});
  };
  Brisca_SetStartupServices(services);
  start_options_reset();
  std::string empty, p = "-p 0";
  char* argv[] = {empty.data(), p.data()};
  EXPECT_EQ(Cmain(2, argv), 0);
  Brisca_StopModels();

  // The common level 7 goes out first under module 0, which addresses all models; sent later it
  // would overwrite the levels from the list, 1 for module 3 and 2 for module 16.
  EXPECT_EQ(g_model_levels, (std::vector<std::pair<int, int>>{{0, 7}, {3, 1}, {16, 2}}));
  // The remote-control event precedes the key-format event, whose second parameter is the 9 stored
  // in byte 4.
  EXPECT_EQ(g_events, (std::vector<std::vector<uint64_t>>{{0x8012820A, 2, 0x80630FEE, 0x48D7},
                                                          {0x80128212, 19, 9, 0}}));
  // The marker is used up by the start, so a following start does not find it again.
  EXPECT_EQ(pmo_mtd_file_exist("./setting/rcfmtActivate.dat"), 0);
  pmo_runtime_reset();
  Brisca_ResetStartup();
}

}  // namespace

TEST(Startup, FinalShutDownKindsEndTheProcess) {
  // Power-off kinds end the process cleanly; the reboot after the guide collection asks the
  // launcher for a new start. The host machine is never switched off.
  for (uint8_t kind : {15, 16, 17, 18}) EXPECT_EQ(brisca::exit_code_for_shutdown_kind(kind), 0);
  // Kind 19 has its own exit code, distinct from the refusal code, so that the launcher can tell
  // the two apart.
  EXPECT_EQ(brisca::exit_code_for_shutdown_kind(19), brisca::kExitRebootAfterEpg);
  EXPECT_NE(brisca::kExitRebootAfterEpg, brisca::kExitRefused);
}

namespace {

// The process's own registrations: the sub-microcontroller model once, with every entry point,
// and the models' log levels as a start-up service of the model core.
TEST(Startup, ProductRegistrationsKeepEveryEntryPointAndTheLogLevelService) {
  Brisca_ResetStartup();
  Brisca_RegisterBuiltinModels();
  Brisca_RegisterDeviceLayer();
  // Zero-initialized, so an entry point that the lookup does not fill in stays null and is caught
  // below.
  brisca_model_t submicom{};
  ASSERT_TRUE(Brisca_RegisteredModel("Submicom", &submicom));
  EXPECT_NE(submicom.initialize, nullptr);
  EXPECT_NE(submicom.spawn, nullptr);
  EXPECT_NE(submicom.stop, nullptr);
  EXPECT_NE(submicom.finalize, nullptr);
  EXPECT_NE(submicom.clear, nullptr);
  const brisca_startup_services_t services = Brisca_StartupServices();
  ASSERT_NE(services.model_set_log_level, nullptr);
  EXPECT_NE(services.pd_set_log_level, nullptr);
  // The service sets the model core's own levels: one module, then all.
  DRTPF_Model_ResetLogLevels();
  // Module 0x71 must stay at 0 here; the later call with module 0 then raises it to 2.
  services.model_set_log_level(0x89, 3);
  EXPECT_EQ(model_log_level(0x89), 3u);
  EXPECT_EQ(model_log_level(0x71), 0u);
  services.model_set_log_level(0, 2);
  EXPECT_EQ(model_log_level(0x71), 2u);
  // The levels belong to the model core and outlive this test unless cleared.
  DRTPF_Model_ResetLogLevels();
  Brisca_ResetStartup();
}

}  // namespace
