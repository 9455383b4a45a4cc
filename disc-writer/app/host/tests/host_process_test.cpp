// quarn-disc-writer from outside, as a new user runs it: its start and stop lines, its place
// among the running applications, and the functions its framework exports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/foundation/paths.h"
#include "platform/process/supervisor.h"
#include "tools/testing/testing.h"

namespace {

// Checks the built program and library only through what the system shows of them: a child
// process's output, log and exit status, and the library's dynamic symbol table as nm prints it.
// The first test ties all of its evidence to one pid, so its order matters: the environment is set
// before the spawn, the started line is awaited before the supervisor is asked, and the process is
// stopped before its output is compared as a whole. The second test needs no running disc writer
// and shares no state with the first.
constexpr const char* kBundle = "tavrel.Quarn-Disk-Writer";

TEST(DiscWriterHost, StartsCountsAndStopsOnSigterm) {
  const std::string home = quarn::testing::home() + "/empty-home";
  // mkdir fails on a folder that already exists, so passing this line proves that the home is new
  // and empty.
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  // The child inherits its environment at the spawn, so both variables must be set before it.
  setenv("QUARN_HOME", home.c_str(), 1);
  // Its window on no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The captured output lies beside the new home, not in it, so the program still finds that home
  // empty.
  const std::string out = quarn::testing::home() + "/disc-writer.out";
  const pid_t pid = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/quarn-disc-writer", nullptr, out);
  ASSERT_GT(pid, 0);
  // The pid makes the line match this run alone: for pid 4321 it ends in "pid 4321)".
  const std::string started = "quarn-disc-writer: started (version " QUARN_VERSION ", pid " + std::to_string(pid) + ")";
  ASSERT_TRUE(quarn::testing::wait_for([&] { return quarn::testing::read_text(out).find(started) != std::string::npos; }))
      << quarn::testing::read_text(out);

  std::string error;
  // This supervisor did not start the child; it has to find a process that was spawned without it.
  quarn::process::Supervisor supervisor(quarn::testing::bin_dir(), quarn::paths::runtime_dir(&error));
  supervisor.add_application(kBundle, "quarn-disc-writer");
  // Comparing whole vectors demands exactly one running process with this very pid; a second
  // instance would fail as well.
  EXPECT_EQ(supervisor.running(kBundle), std::vector<pid_t>{pid}) << error;

  // The stopped line comes at the end of the run, so the output and the log are read only after
  // this returns.
  EXPECT_EQ(quarn::testing::stop_program(pid), 0);  // SIGTERM: exit status 0
  // The program's own lines (the drive layer's lines, which it prints as it finds the drives,
  // come between them).
  std::string lines;
  std::istringstream all(quarn::testing::read_text(out));
  for (std::string line; std::getline(all, line);)
    if (line.rfind("quarn-disc-writer: ", 0) == 0) lines += line + "\n";
  // An exact comparison: each line once, in this order, and no other line with the program's
  // prefix.
  EXPECT_EQ(lines, started + "\nquarn-disc-writer: stopped\n");
  // The log is searched for substrings, so other text around the two lines is accepted here,
  // unlike in the output.
  const std::string log = quarn::testing::read_text(home + "/logs/quarn-disc-writer.log");
  EXPECT_NE(log.find(started), std::string::npos) << log;
  EXPECT_NE(log.find("quarn-disc-writer: stopped"), std::string::npos) << log;
  // The same supervisor object must notice the exit without being told of it.
  EXPECT_EQ(supervisor.count(kBundle), 0u);

  int status = 0;
  EXPECT_EQ(quarn::testing::command_output(quarn::testing::bin_dir() + "/quarn-disc-writer --version", &status),
            "quarn-disc-writer " QUARN_VERSION "\n");
  EXPECT_EQ(status, 0);
}

TEST(DiscWriterHost, FrameworkExportsItsCInterfaces) {
  int status = 0;
  // Imported symbols are left out: they would prove no export, and nm prints them without an
  // address, which would upset the three-field reading below.
  const std::string symbols = quarn::testing::command_output(
      "nm -D --defined-only '" + quarn::testing::build_dir() + "/lib/libTolvaMain.so'", &status);
  ASSERT_EQ(status, 0);
  std::set<std::string> exported;
  std::istringstream lines(symbols);
  // A line such as "0000000000012340 T QVLOG_Init" gives address, kind and name. T marks a global
  // function in the text section; data and weak symbols are dropped. Names are compared unmangled,
  // so a function exported with C++ linkage would not match.
  for (std::string address, kind, name; lines >> address >> kind >> name;)
    if (kind == "T") exported.insert(name);
  int qvcom = 0;
  for (const char* from : {"host", "little", "big"})
    for (const char* to : {"host", "little", "big"})
      for (int bits : {16, 32, 64}) {
        // A conversion to the same order is not expected. The remaining pairs give names such as
        // QVCOM_host2little16.
        if (std::string(from) == to) continue;
        const std::string name = std::string("QVCOM_") + from + "2" + to + std::to_string(bits);
        EXPECT_TRUE(exported.count(name)) << name;
        qvcom += exported.count(name);
      }
  // Three orders give nine pairs, less the three equal ones: six pairs in three widths make 18.
  EXPECT_EQ(qvcom, 18);
  // EXPECT lets the loop go on, so one run reports every missing name. Exports beyond the lists go
  // unnoticed.
  for (const char* name : {"qv_dprintf", "QVLOG_Init", "QVLOG_Create", "QVLOG_GetRoot", "QVLOG_GetInstance",
                           "QVLOG_GetName", "QVLOG_SetMutex", "QVLOG_SetOutputStream", "QVLOG_SetOutputFile",
                           "QVLOG_Clear", "QVLOG_SetPriority", "QVLOG_GetPriority", "QVLOG_PriorityToString",
                           "QVLOG_Debug", "QVLOG_Info", "QVLOG_Warn", "QVLOG_Error", "QVLOG_Fatal", "QVLOG_Destroy",
                           "QVLOG_Delete", "QVLOG_Load", "QVLOG_Mutex_create", "QVLOG_Mutex_lock",
                           "QVLOG_Mutex_unlock", "QVLOG_Mutex_delete", "QVLOG_Mutex_deleteInternal",
                           "TolvaMain_Main",
                           // the multiplexer's file functions and the MPEG file judgement
                           "CFWCreateFile", "CFWCloseHandle", "CFWReadFile", "CFWWriteFile", "CFWGetFilePointer",
                           "CFWSetFilePointer", "CFWGetFileSize", "CFWSetEOF", "CFWFileIsExist", "CFWCopyFile",
                           "CFWRenameFile", "CFWDeleteFile", "CreateCMpegJudgement", "DeleteCMpegJudgement",
                           "SetPermitDualChannelAudio", "MpegJudgementQueryMaxGopSize", "MpegJudgementVideoInterlacd",
                           "MpegJudgementVideoFieldOrder", "MpegJudgementFrameAspectRatio",
                           "MpegJudgementQuerySeqDispExt", "MpegJudgementQueryVbvDealy",
                           "MpegJudgementProgressiveSequence"})
    EXPECT_TRUE(exported.count(name)) << name;
  // The MPEG-2 transcoder, called by the DVD graph's video filter.
  for (const char* name : {"QVX_MVT_createHandle", "QVX_MVT_setConfig", "QVX_MVT_getConfig", "QVX_MVT_lockConfig",
                           "QVX_MVT_makePictures", "QVX_MVT_unlockConfig", "QVX_MVT_destroyHandle"})
    EXPECT_TRUE(exported.count(name)) << name;
  // The stream analysis, bound directly by its two clients.
  for (const char* name : {"BDAVS_getLibraryVersion", "BDAVS_createSeekHdl", "BDAVS_setConfigure",
                           "BDAVS_detectConfigure", "BDAVS_seekStream", "BDAVS_getProperty", "BDAVS_deleteHandle"})
    EXPECT_TRUE(exported.count(name)) << name;
  // The DVD-VR library, called by the DVD-VR seeker and format object.
  for (const char* name :
       {"DVDVR_A_createHandle", "DVDVR_A_deleteHandle", "DVDVR_A_loadVRMANGR", "DVDVR_A_getVRMANGR",
        "DVDVR_A_releaseMemory", "DVDVR_A_setTimeStamp", "DVDVR_A_setTextInfo", "DVDVR_A_addVOB_Once",
        "DVDVR_A_addVOB_Once_LastPGN", "DVDVR_A_getProgramTitle", "DVDVR_A_getProgramCount", "DVDVR_S_createHandle",
        "DVDVR_S_deleteHandle", "DVDVD_S_AnalyzerParams", "DVDVD_S_SeekStream", "DVDVD_S_setLastEntry",
        "DVDVD_S_getVobInfo", "DVDVR_P_createHandle", "DVDVR_P_deleteHandle", "DVDVR_P_loadVRMANGR",
        "DVDVR_P_getVRMANGR", "DVDVR_P_releaseMemory", "DVDVR_P_setDiskTitle", "DVDVR_P_getDiskTitle",
        "DVDVR_P_getORGPGCIInfo", "DVDVR_P_getPlayListInfo", "DVDVR_P_getUDPGCIInfo", "DVDVR_P_addPlayList",
        "DVDVR_P_addEPI2ORGPGCI", "DVDVR_P_setVernInfo"})
    EXPECT_TRUE(exported.count(name)) << name;
  // The move engine's interface, called by the disc writer's bridge and move-probe.
  for (const char* name :
       {"QVMC_CreateHandle", "QVMC_DestroyHandle", "QVMC_GetVersion", "QVMC_GetAvailableDrives", "QVMC_GetDriveName",
        "QVMC_GetDriveInformation", "QVMC_SetEventSink", "QVMC_SetDVDRTempPath", "QVMC_GetDVDRTempPath",
        "QVMC_SetDrivePollingInterval", "QVMC_GetDrivePollingInterval", "QVMC_SetDiscCloseType", "QVMC_LoadEjectDisc",
        "QVMC_CloseDisc", "QVMC_GetAVFormatInformation", "QVMC_GetExtendedFileEntry", "QVMC_GetMediaInformation",
        "QVMC_SelectDrive", "QVMC_SetSplitPoint", "QVMC_StartMove", "QVMC_MoveStream", "QVMC_PauseMove",
        "QVMC_ResumeMove", "QVMC_EndMove", "QVMC_PullMoveStream", "QVMC_AbortMove"})
    EXPECT_TRUE(exported.count(name)) << name;
}

}  // namespace
