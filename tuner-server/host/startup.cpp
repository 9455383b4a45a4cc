/*
 * Runs the start-up as one fixed sequence over a table of optional service callbacks, skipping
 * those that are not registered. Cmain parses the options, copies the table into g_services,
 * brings up settings, tuner and models, and then releases the held tasks. Its polling goes through
 * wait_until, which also watches g_stop, so a stop requested from another thread makes Cmain
 * return -1 instead of hanging. SystemInitializeTask reports through g_tuner_ready and then sleeps
 * until the stop; Brisca_StopModels requests that stop and joins the task.
 */
#include "tuner-server/host/startup.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/entry/start_options.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

// Copied once in Cmain, so a service registered after that point is not seen by the running
// start-up.
brisca_startup_services_t g_services{};  // the snapshot Cmain runs with
std::atomic<bool> g_stop{false};
// Notified when g_stop is set (set under the mutex), for a task that only waits for the stop.
std::mutex g_stop_mutex;
std::condition_variable g_stop_set;
std::atomic<bool> g_completed{false};
// 0 while the tuner is being initialised; any other value ends Cmain's wait.
std::atomic<uint32_t> g_tuner_ready{0};
// Negative means there is no task to join.
int32_t g_system_init_task = -1;

// Gates the log-level, registration, tuner and display steps; in other modes the models are still
// spawned and the held tasks released.
bool normal_start() { return g_options.fwup == 2; }

// Waits until ready() holds, checking every interval; false when a stop was requested.
template <class F>
bool wait_until(F ready, std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  while (!ready()) {
    if (g_stop) return false;
    std::this_thread::sleep_for(interval);
  }
  // A stop that arrives just as the condition comes true still wins, so the caller does not carry
  // on.
  return !g_stop;
}

// Copying the bytes lets offset be unaligned. The value is read in host byte order and without a
// length check, so the block must reach at least offset + 4.
uint32_t read_u32(const uint8_t* block, size_t offset) {
  uint32_t v;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}

void SystemInitializeTask(_pmo_taskinfo_t*) {
  // With no tuner callback there is nothing to wait for, so the task reports ready at once.
  uint32_t ready = 1;
  if (g_services.pd_tuner_initialize) {
    ready = 0;
    g_services.pd_tuner_initialize(&ready);
  }
  g_tuner_ready = ready;
  // Nothing more to do; the task stays until the process stops, asleep until then.
  std::unique_lock<std::mutex> lock(g_stop_mutex);
  // The predicate covers a stop requested before the task got here; the wait then returns
  // immediately.
  g_stop_set.wait(lock, [] { return g_stop.load(); });
}

void request_stop() {
  {
    // Without the mutex the flag could change between the waiter's test and its falling asleep,
    // and the notification would be lost.
    std::lock_guard<std::mutex> lock(g_stop_mutex);
    g_stop = true;
  }
  g_stop_set.notify_all();
}

void set_log_levels(const uint8_t* block) {
  // A nonzero word here overrides both separate levels, but only its low byte is used: 0x103 sets
  // level 3, and 0x100 still takes this branch and sets level 0.
  uint32_t common = read_u32(block, 76);
  if (common != 0) {
    if (g_services.model_set_log_level) g_services.model_set_log_level(0, common & 0xFF);
    if (g_services.pd_set_log_level) g_services.pd_set_log_level(0, common & 0xFF);
  } else {
    if (g_services.model_set_log_level) g_services.model_set_log_level(0, block[64]);
    if (g_services.pd_set_log_level) g_services.pd_set_log_level(0, block[60]);
  }
  // A zero first byte means there is no text to apply. The two 100-byte fields are adjacent, 276
  // to 375 and 376 to 475, and come after the general levels so that they have the last word.
  if (block[276] && g_services.pd_set_log_level)
    reflect_logsettings_with(reinterpret_cast<const char*>(block + 276), 100,
                             g_services.pd_set_log_level);
  if (block[376] && g_services.model_set_log_level)
    reflect_logsettings_with(reinterpret_cast<const char*>(block + 376), 100,
                             g_services.model_set_log_level);
}

// Non-canonical key input for the debug shell; nothing happens without a terminal.
void raw_stdin() {
  if (!isatty(STDIN_FILENO)) return;
  struct termios t {};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  // With VMIN 1 and VTIME 0 a read blocks until one byte is there and returns without waiting for
  // a newline.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
}

// A one-shot marker file of the store: true (and the file gone) when it was there.
bool take_marker(const char* name) {
  // Any result other than 1, an error included, counts as no marker.
  if (pmo_mtd_file_exist(name) != 1) return false;
  pmo_mtd_delete_file(name);
  return true;
}

// Settings the previous run asked to hand to the sub-microcontroller at this start.
void act_on_markers(const uint8_t* block) {
  auto send = g_services.submicom_send_event;
  // Each marker is taken before block and the callback are tested, so a request that cannot be
  // carried out now is dropped rather than repeated at the next start.
  bool pwm = take_marker("./setting/pwmActivate.dat");
  if (pwm && block && send) {
    send(0x80128212, 18, read_u32(block, 2744), 0);
    send(0x80128212, 20, read_u32(block, 2748), 0);
  }
  bool rcfmt = take_marker("./setting/rcfmtActivate.dat");
  if (rcfmt && block && send) {
    // Only 0 and 6 have values of their own; 1, for example, takes the last branch.
    uint32_t format = read_u32(block, 0);
    if (format == 0) send(0x8012820A, 0, 0x31675A02, 0);
    else if (format == 6) send(0x8012820A, 2, 0x718E4AEE, 0x5300);
    else send(0x8012820A, 2, 0x80630FEE, 0x48D7);
  }
  bool keyfmt = take_marker("./setting/keyfmtActivate.dat");
  if (keyfmt && block && send) send(0x80128212, 19, read_u32(block, 4), 0);
  bool led = take_marker("./setting/ledCtrlActivate.dat");
  if (led && block && read_u32(block, 2792) == 1 && g_services.submicom_pwr_led_ctrl)
    g_services.submicom_pwr_led_ctrl(block[2796]);
}

}  // namespace

// Call this only after Brisca_StopModels: it clears g_stop and forgets the task number, so a task
// still asleep would neither see the stop nor be joined.
void Brisca_ResetStartup() {
  Brisca_ResetRegistry();
  g_services = {};
  g_stop = false;
  g_completed = false;
  g_tuner_ready = 0;
  g_system_init_task = -1;
}

void Brisca_RequestStop() { request_stop(); }
bool Brisca_StartupCompleted() { return g_completed; }

void Brisca_StopModels() {
  // Must precede the join, since SystemInitializeTask ends only on the stop.
  request_stop();
  Brisca_StopSpawnedModels();
  if (g_system_init_task >= 0) pmo_task_join(g_system_init_task);
  g_system_init_task = -1;
}

int32_t Cmain(int argc, char** argv) {
  // Set before parsing, because a version request is dealt with inside the parser.
  start_options_set_version_source(DRTPF_PD_GetVersionString);
  if (start_options_parse(argc, argv) != START_OPTIONS_RUN) return 2147483647;
  g_services = Brisca_StartupServices();
  TunerIFProxy_SetStartOptions(g_options.procnum, g_options.hastuner);
  MacPD_setSavedDataInstance(g_options.procnum);

  if (g_options.daemon) {
    std::fprintf(stderr, "===> launch as daemon\n");
    pmo_asdaemon(1, 0);
  }
  pmo_libinit();
  pmo_clock_from_environment();  // process tests only: instances on one fast test clock
  OPENSSL_init_ssl(0, nullptr);
  if (g_services.initset_initialize) g_services.initset_initialize();
  if (g_services.pref_initialize) g_services.pref_initialize();
  // Null without the service; the steps that read the settings are then left out and the rest goes
  // on.
  const uint8_t* block = g_services.initset_block ? g_services.initset_block() : nullptr;

  if (normal_start() && block) {
    std::printf("init_tbl->pfInfo.selectDemod1 = %u \n", read_u32(block, 480));
    std::printf("init_tbl->pfInfo.selectDemod2 = %u \n", read_u32(block, 484));
    for (int i = 0; i < 4; ++i)
      std::printf("init_tbl->pfInfo.selectTuner%d = %u \n", i + 1, read_u32(block, 488 + 4 * i));
    if (read_u32(block, 476) == 1 && read_u32(block, 480) == 0)
      std::printf("Error! No Demodulator Indicated.");
  }
  if (g_options.daemon) {
    pmo_printf_delcon(1);
    pmo_printf_addcon(8, 0, "Pemmo");
  }

  if (normal_start()) {
    if (block) set_log_levels(block);
    // A higher instance goes no further until instance 0 has taken it in; handing over g_stop lets
    // a stop end that wait.
    if (g_options.procnum > 0 && !TunerIFProxyClient_RegisterWithInstance0(g_options.procnum, &g_stop))
      return -1;
    if (g_services.pd_initialize) g_services.pd_initialize();
    // Cleared before the task exists; doing it afterwards could wipe out the task's report and
    // leave the wait below without an end.
    g_tuner_ready = 0;
    g_system_init_task = pmo_task_create("SystemInitializeTask", SystemInitializeTask, 1, 0, 1024);
    // With no task nobody would report, so the failure itself releases the wait.
    if (g_system_init_task < 0) g_tuner_ready = 1;
    if (!wait_until([] { return g_tuner_ready != 0; })) return -1;
    std::printf("#####  not load fb / gfx@%s[%4d]  #####\n", "startup.cpp", 687);
  }

  char computer[4096] = {0};
  MacPD_getComputerName(computer, sizeof computer);
  MacPD_setShareName(computer);

  if (g_services.view_preinitialize) g_services.view_preinitialize();
  DRTPF_Model_Initialize();
  raw_stdin();
  uint32_t spawned = DRTPF_Model_Spawn();
  if (spawned != 0) std::printf("DRTPF_Model_Spawn %d\n", static_cast<int>(spawned));

  // Without the state service this stays 0, so the power-down wait is skipped and the partition
  // can still be mounted.
  uint8_t state = 0;
  if (g_services.system_get_state) {
    // 255 marks that no state has been delivered yet, so polling goes on until the service writes
    // another value.
    state = 255;
    if (!wait_until([&] {
          g_services.system_get_state(&state);
          return state != 255;
        }))
      return -1;
    if (state == 13) {
      std::printf("wait infinitely for power down\n");
      // The condition never holds, so only a stop ends this wait.
      wait_until([] { return false; });
      return -1;
    }
  }

  if (normal_start()) {
    pmo_printf("%s[%4d]: \33[34m[INFO]\33[0mViewManager::DRTPF_View_SendEvent() is dummy\n",
               "startup.cpp", 950);
    // At most 30 rounds of 100 ms, about 3 s. It ends early once dtv is neither 1 nor 2, or when
    // video and backlight are both on; a missing video or backlight service counts as off.
    for (int i = 0; i < 30 && g_services.dtv_dispatcher_get_state && !g_stop; ++i) {
      uint32_t dtv = 0;
      g_services.dtv_dispatcher_get_state(&dtv);
      bool video = g_services.demux_is_display_video && g_services.demux_is_display_video();
      bool backlight = g_services.panel_backlight_on && g_services.panel_backlight_on();
      if (!((dtv == 1 || dtv == 2) && (!video || !backlight))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (state != 10 && g_services.system_mount_partition) g_services.system_mount_partition();
  }

  if (g_services.system_is_sysclk_set &&
      !wait_until([] { return g_services.system_is_sysclk_set() != 0; }))
    return -1;

  flight_record_init();
  // Every wait that can return -1 lies above, so an aborted start never releases the held tasks.
  pmo_taskset_setstat(0, 1);
  g_completed = true;
  std::printf("\n### Pemmo start 'brisca_r' ###\n\n");
  if (g_services.show_version) g_services.show_version();
  // Output redirected to a file is fully buffered; without the flush the start message could stay
  // unseen there for a long time.
  std::fflush(stdout);
  act_on_markers(block);

  if (normal_start() && g_services.usb_detect_updater) g_services.usb_detect_updater();
  return 0;
}
