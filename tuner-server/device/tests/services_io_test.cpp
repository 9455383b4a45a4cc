// Board inputs and outputs without hardware: fixed answers, "not support" lines, the state
// the models read back, the picture checks, the power-on lines and the self reset.
#include <signal.h>

#include <cstring>

#include "platform/ipc/tests/child.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/tests/services_fixture.h"
#include "tuner-server/events/model_log.h"

namespace {

// Calls the board functions on a machine without the board and checks three things: the returned
// code, the values written through pointers and the text printed to stdout. The modules keep state
// between calls, such as the current source, the panel size, the mute flag and whether a power-on
// line was printed, so the order of calls inside a test matters. Setup resets that state and
// initializes the module again, which gives each test a fresh power-on.
class BoardIo : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    DRTPF_PD_IO_Initialize();
  }
};

// One row of the table below. The name labels failures and is also the text searched for in the
// output, so a row that expects the line must spell the function exactly as it is printed.
struct FixedCase {
  const char* name;
  std::function<uint32_t()> call;
  uint32_t result;
  bool not_support;  // prints "not support. <name>()"
};

TEST_F(BoardIo, EveryOperationWithoutHardwareAnswersItsFixedValue) {
  DRTPF_PD_InputSrcStatus_t st{};
  uint32_t u = 0;
  uint8_t b = 0;
  // The lambdas hold st, u and b by reference, so these must be declared before the table and
  // outlive it.
  const FixedCase cases[] = {
      {"DRTPF_PD_Input_GetSrcStatus", [&] { return DRTPF_PD_Input_GetSrcStatus(&st); }, 0, true},
      {"DRTPF_PD_Input_GetCurrentStatus", [&] { return DRTPF_PD_Input_GetCurrentStatus(&st); }, 0, true},
      {"DRTPF_PD_Input_GetResetSwStatus", [&] { return DRTPF_PD_Input_GetResetSwStatus(&u); }, 0, false},
      {"DRTPF_PD_Input_SetForceMono", [] { return DRTPF_PD_Input_SetForceMono(1); }, 0, true},
      {"DRTPF_PD_Input_NotifyAtvTurnerFreqChange", [] { return DRTPF_PD_Input_NotifyAtvTurnerFreqChange(1); }, 0, true},
      {"DRTPF_PD_IO_StartEeThrough", [] { return DRTPF_PD_IO_StartEeThrough(1); }, 0, true},
      {"DRTPF_PD_IO_StopEeThrough", [] { return DRTPF_PD_IO_StopEeThrough(1); }, 0, true},
      {"DRTPF_PD_Input_SetDualMono", [] { return DRTPF_PD_Input_SetDualMono(1); }, 0, false},
      {"DRTPF_PD_Output_FreezePicture", [] { return DRTPF_PD_Output_FreezePicture(1); }, 0x80000002u, true},
      {"DRTPF_PD_Output_DrawPattern", [] { return DRTPF_PD_Output_DrawPattern(1); }, 0, true},
      {"DRTPF_PD_Output_DrawStop", [] { return DRTPF_PD_Output_DrawStop(); }, 0, true},
      {"DRTPF_PD_Output_DrawColour", [] { return DRTPF_PD_Output_DrawColour(1); }, 0, false},
      {"DRTPF_PD_Output_SetStartUpLogoDisplay", [] { return DRTPF_PD_Output_SetStartUpLogoDisplay(1); }, 0, false},
      {"DRTPF_PD_Output_SwitchTsOutPath", [] { return DRTPF_PD_Output_SwitchTsOutPath(); }, 0x8000000Au, false},
      {"DRTPF_PD_Output_SetLEDPattern", [] { return DRTPF_PD_Output_SetLEDPattern(1); }, 0, false},
      {"DRTPF_PD_Output_IsUSBOverCurrent", [&] { return DRTPF_PD_Output_IsUSBOverCurrent(&u); }, 0, false},
      {"DRTPF_PD_Output_SetWiFiUSBportPower", [] { return DRTPF_PD_Output_SetWiFiUSBportPower(1); }, 0, false},
      {"DRTPF_PD_Output_SetUSBportPower", [] { return DRTPF_PD_Output_SetUSBportPower(1); }, 0, false},
      {"DRTPF_PD_Output_EnableLVDS", [] { return DRTPF_PD_Output_EnableLVDS(1); }, 0, false},
      {"DRTPF_PD_PanelControll", [] { return DRTPF_PD_PanelControll(1); }, 0, false},
      {"DRTPF_PD_Output_SetAudioVolume", [] { return DRTPF_PD_Output_SetAudioVolume(1); }, 0, false},
      {"DRTPF_PD_Output_SetTsSpdifAacBitstream", [] { return DRTPF_PD_Output_SetTsSpdifAacBitstream(1); }, 0, false},
      {"DRTPF_PD_Input_DoCalibrationForDterminal", [] { return DRTPF_PD_Input_DoCalibrationForDterminal(); }, 0, true},
      {"DRTPF_PD_Input_DoCalibrationForAnalogRGB", [] { return DRTPF_PD_Input_DoCalibrationForAnalogRGB(); }, 0, true},
      {"DRTPF_PD_Input_SetAdjustIFVCOMode", [] { return DRTPF_PD_Input_SetAdjustIFVCOMode(); }, 0, true},
      {"DRTPF_PD_Input_GetCalibrationForAnalogRGB", [&] { return DRTPF_PD_Input_GetCalibrationForAnalogRGB(0, &u); }, 0, true},
      {"_io_ctrl_gpio_read", [&] { return _io_ctrl_gpio_read(0, &u); }, 0x8000000Au, false},
      {"_io_ctrl_i2c_write", [] { return _io_ctrl_i2c_write(2, 36, 0, 0); }, 0x8000000Au, false},
      {"_io_ctrl_i2c_read", [&] { return _io_ctrl_i2c_read(2, 36, 0, &b); }, 0x8000000Au, false},
      {"_io_ctrl_i2c_read_regs", [&] { return _io_ctrl_i2c_read_regs(2, 36, 0, &b, 1); }, 0x8000000Au, false},
      {"DRTPF_PD_IO_I2C_Read_ForPD", [&] { return DRTPF_PD_IO_I2C_Read_ForPD(2, 36, 0, &b); }, 0x8000000Au, false},
      {"DRTPF_PD_IO_I2C_Write_ForPD", [] { return DRTPF_PD_IO_I2C_Write_ForPD(2, 36, 0, 0); }, 0x8000000Au, false},
      {"_io_ctrl_mem_read", [&] { return _io_ctrl_mem_read(0, &u); }, 0x8000000Au, false},
      {"DRTPF_PD_IO_GPIO_READ_ForPD", [&] { return DRTPF_PD_IO_GPIO_READ_ForPD(0, &u); }, 0x8000000Au, false},
      {"DRTPF_PD_IO_GPIO_WRITE_ForPD", [] { return DRTPF_PD_IO_GPIO_WRITE_ForPD(0, 1); }, 0, false},
      {"_io_ctrl_gpio_write", [] { return _io_ctrl_gpio_write(0, 1); }, 0, false},
      {"_io_ctrl_mem_write", [] { return _io_ctrl_mem_write(0, 1); }, 0, false},
      {"_io_ctrl_kernel_malloc", [] { return _io_ctrl_kernel_malloc(16); }, 0, false},
      {"DRTPF_PD_IO_WatchDog_Start", [] { return DRTPF_PD_IO_WatchDog_Start(); }, 0, false},
      {"DRTPF_PD_IO_WatchDog_Reset", [] { return DRTPF_PD_IO_WatchDog_Reset(); }, 0, false},
      {"DRTPF_PD_IO_WatchDog_Stop", [] { return DRTPF_PD_IO_WatchDog_Stop(); }, 0, false},
      {"DRTPF_PD_IO_ChangeEeTs(handle)", [] { int h = 0; return DRTPF_PD_IO_ChangeEeTs(&h); }, 0, false},
  };
  for (const auto& c : cases) {
    uint32_t got = 0;
    // captured() returns only the printed text, so the call's result comes out through the
    // reference to got.
    std::string out = captured([&] { got = c.call(); });
    EXPECT_EQ(got, c.result) << c.name;
    std::string line = std::string("not support. ") + c.name + "()";
    // Comparing two booleans checks both directions: a row with true fails when the line is
    // missing, and a row with false fails when it appears.
    EXPECT_EQ(out.find(line) != std::string::npos, c.not_support) << c.name << ": " << out;
  }
  // The void ones that only print.
  const std::pair<const char*, std::function<void()>> lines[] = {
      {"DRTPF_PD_Output_EnableVssw", [] { DRTPF_PD_Output_EnableVssw(1); }},
      {"DRTPF_PD_Input_GetHDMIStatus", [] { DRTPF_PD_Input_GetHDMIStatus(); }},
      {"DRTPF_PD_Input_SetGetSrcStatusModeForAtvScan", [] { DRTPF_PD_Input_SetGetSrcStatusModeForAtvScan(); }},
      {"DRTPF_PD_Input_GetPCSignalInfo", [] { DRTPF_PD_Input_GetPCSignalInfo(nullptr); }},
  };
  for (const auto& [name, call] : lines) {
    EXPECT_NE(captured(call).find(std::string("not support. ") + name + "()"), std::string::npos) << name;
  }
  // With a null handle the call prints two lines, its own and that of DRTPF_PD_Input_GetSrcStatus;
  // both are looked for in one capture because the call is made once.
  std::string ee = captured([] { EXPECT_EQ(DRTPF_PD_IO_ChangeEeTs(nullptr), 0u); });
  EXPECT_NE(ee.find("not support. DRTPF_PD_IO_ChangeEeTs()"), std::string::npos);
  EXPECT_NE(ee.find("not support. DRTPF_PD_Input_GetSrcStatus()"), std::string::npos);
  // Starting from 9, the OR below is 0 only if all three outputs were overwritten with 0.
  uint32_t a = 9, b2 = 9, c = 9;
  DRTPF_PD_Input_GetCalibrationForDterminal(0, &a, &b2, &c);
  EXPECT_EQ(a | b2 | c, 0u);
  // Drawing lines print only while level 33 is on.
  DRTPF_PD_SetLogLevel(PD_ID_IO_CONTROLLER, 1);
  EXPECT_NE(captured([] { DRTPF_PD_Output_DrawColour(1); }).find("io_main ["), std::string::npos);
}

TEST_F(BoardIo, SourcesPanelAndPicture) {
  EXPECT_NE(captured([] { DRTPF_PD_Input_SelectSrcVideo(3); }).find("not support."), std::string::npos);
  EXPECT_EQ(captured([] { DRTPF_PD_Input_SelectSrcVideo(3); }), "");  // same source: once only
  DRTPF_PD_Input_SelectSrcAudio(4);
  int32_t v = 0, a = 0, f = 0;
  // The return value is the audio source, 4, while the video source, 3, comes back through the
  // first pointer.
  EXPECT_EQ(_io_ctrl_get_current_input_source(&v, &a, &f), 4);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(f, 1);

  int32_t w = 0, h = 0, t = 1, u = 1;
  // Before a size is set, the panel reports 1366 by 768. The last two outputs start at 1, so a
  // zero there was really written.
  DRTPF_PD_Output_GetPanelSize(&w, &h, &t, &u);
  EXPECT_EQ(w, 1366);
  EXPECT_EQ(h, 768);
  EXPECT_EQ(t | u, 0);
  DRTPF_PD_Output_SetPanelSize(1920, 1080, 1, 2);
  // Callers may pass null for outputs they don't want; the remaining ones are still filled, here
  // with 1080 and 2.
  DRTPF_PD_Output_GetPanelSize(nullptr, &h, nullptr, &u);
  EXPECT_EQ(h, 1080);
  EXPECT_EQ(u, 2);

  // The "bad range" lines below prove that messages do get through at this level, so an empty
  // capture means the values were accepted.
  DRTPF_PD_SetLogLevel(PD_ID_EMMA_VAL, 1);
  EXPECT_EQ(captured([] { DRTPF_PD_Output_SetPicturePosition(0, 0, 0, 0); }), "");
  // The first pair, 10 and 5, descends and is reported, whereas the four zeros above pass in
  // silence: equal ends are allowed.
  EXPECT_NE(captured([] { DRTPF_PD_Output_SetPicturePosition(10, 5, 0, 100); }).find("bad range is set 10, 5, 0, 100"),
            std::string::npos);
  // This call and the one after it differ in the first argument only: 0 is reported and 1 is
  // accepted.
  EXPECT_NE(captured([] { DRTPF_PD_Output_SetPictureScaling(0, 1, 0, 1, 0, 1, 0, 1, 0, 1); }).find("bad range"),
            std::string::npos);
  EXPECT_EQ(captured([] { DRTPF_PD_Output_SetPictureScaling(1, 1, 0, 1, 0, 1, 0, 1, 0, 1); }), "");
  int32_t p[4] = {};
  DRTPF_PD_Output_SetPicturePosition(10, 20, 10, 20);
  // The values read back are not the ones just set: p[1] and p[3] were passed as 20 but return
  // 1920 and 1080, which match the panel size set earlier in this test.
  DRTPF_PD_Output_GetRealPicturePosition(&p[0], &p[1], &p[2], &p[3]);
  EXPECT_EQ(p[1], 1920);
  EXPECT_EQ(p[3], 1080);
}

TEST_F(BoardIo, VideoMuteTracesAndPowerOnLinesOnce) {
  // With this bit set in entry 148 the mute calls are traced. The first trace shows that the
  // module starts out muted: gl_video_mute is 1 before the unmute.
  g_model_log[148] = 0x08;
  std::string out = captured([] { DRTPF_PD_Output_SetVideoMute(0); });
  EXPECT_NE(out.find("VMUTE:fromIo gl_video_mute=1->mute=0"), std::string::npos) << out;
  EXPECT_NE(out.find("* PowerOn -> VideoUnmute :"), std::string::npos);
  // The picture is already unmuted, so the repeated 0 is traced as ignored and doesn't reach the
  // power-on line.
  out = captured([] { DRTPF_PD_Output_SetVideoMute(0); });
  EXPECT_NE(out.find("fromIo mute but ignore"), std::string::npos);
  EXPECT_EQ(out.find("PowerOn"), std::string::npos);
  DRTPF_PD_Output_SetVideoMute(1);
  // This is a real change from 1 to 0, yet the power-on line stays away: it belongs to the first
  // unmute after initialization, not to each one.
  EXPECT_EQ(captured([] { DRTPF_PD_Output_SetVideoMute(0); }).find("PowerOn"), std::string::npos);
  g_model_log[148] = 0;
  // The mute changes from 0 to 1 here, so the silence comes from the cleared trace entry and not
  // from a repeated value.
  EXPECT_EQ(captured([] { DRTPF_PD_Output_SetVideoMute(1); }), "");

  // Switching the light off prints nothing and doesn't use up the one power-on line, which the
  // first switch-on still prints.
  EXPECT_EQ(captured([] { DRTPF_PD_Output_SetPanelBackLight(0); }), "");
  EXPECT_NE(captured([] { DRTPF_PD_Output_SetPanelBackLight(1); }).find("* PowerOn -> BackLightOn :"), std::string::npos);
  EXPECT_EQ(captured([] { DRTPF_PD_Output_SetPanelBackLight(1); }), "");
}

TEST_F(BoardIo, DebugCommandsTemperatureAndCircuitType) {
  // Addresses are rounded down to a multiple of 4 before they are printed: 0x1002 becomes 0x1000,
  // and 0x1007 below becomes 0x1004.
  EXPECT_EQ(captured([] { _io_ctrl_mem_write_dbg(0x1002, 5); }), "0x00001000 0x00000005\n");
  EXPECT_EQ(captured([] { _io_ctrl_mem_write_dbg(0x1000, 5); }), "");
  EXPECT_EQ(captured([] { _io_ctrl_mem_read_dbg(0x1007); }), "0x00001004 0x00000000\n");
  EXPECT_EQ(captured([] { _io_ctrl_gpio_read_dbg(1); }), "err : Can't get GPIO Level\n");

  EXPECT_EQ(DRTPF_PD_GetChipTemperature(nullptr), 0x80000001u);
  const std::string root = quarn::testing::make_temp_dir("thermal");
  DRTPF_PD_IO_SetSysRoot(root.c_str());
  int32_t t = -1;
  // The temporary root has no thermal file yet. A missing file and one without a number, such as
  // "none", give the same code, unlike the null pointer above.
  EXPECT_EQ(DRTPF_PD_GetChipTemperature(&t), 0x8000000Au);
  quarn::paths::make_dirs(root + "/sys/class/thermal/thermal_zone0");
  write(root + "/sys/class/thermal/thermal_zone0/temp", "none\n");
  EXPECT_EQ(DRTPF_PD_GetChipTemperature(&t), 0x8000000Au);
  write(root + "/sys/class/thermal/thermal_zone0/temp", "45500\n");
  EXPECT_EQ(DRTPF_PD_GetChipTemperature(&t), 0u);
  // The number is handed on unscaled. Linux gives this file in thousandths of a degree Celsius, so
  // 45500 stands for 45.5 degrees.
  EXPECT_EQ(t, 45500);

  captured([] { DRTPF_PD_Output_SelUSBPowerCircuitType_DBG(2); });
  // Argument 2 is stored as 1 in the initial-setting word at 2856; argument 3, tried at the end,
  // gets the usage text.
  EXPECT_EQ(pd_initset_word(2856), 1u);
  uint32_t out = 0;
  uint32_t pwm = 1234;
  // Puts the four bytes of 1234 at offset 2744 in host byte order; _initialize_minimum must return
  // that same word.
  initset(2744, &pwm, 4);
  _initialize_minimum(&out);
  EXPECT_EQ(out, 1234u);
  EXPECT_NE(captured([] { DRTPF_PD_Output_SelUSBPowerCircuitType_DBG(3); }).find("usage:"), std::string::npos);
}

TEST_F(BoardIo, SelfResetEndsTheProcessThroughTermination) {
  // The reset runs in a forked child because it would otherwise end the test executable itself.
  quarn::ipc::test::Child child([](int) {
    // A forked child inherits signal handlers. The default action makes sure that SIGTERM ends it,
    // and wait() then gives -1 instead of the lambda's 0.
    signal(SIGTERM, SIG_DFL);
    DRTPF_PD_IO_SelfReset();
    return 0;  // not reached: SIGTERM ends the child
  });
  EXPECT_EQ(child.wait(), -1);
}

}  // namespace
