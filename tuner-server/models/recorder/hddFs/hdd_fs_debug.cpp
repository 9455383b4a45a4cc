// The HDD title store's debug-shell commands; see hdd_fs_debug.h.
#include "tuner-server/models/recorder/hddFs/hdd_fs_debug.h"

#include <cstring>

#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/recorder/hddFs/hdd_fs_internal.h"
#include "tuner-server/runtime/core/pmo_time.h"

using namespace hddfs;

namespace {

void print_time(const char* what, uint32_t t) {
  _pmo_datetime_t dt{};
  pmo_time_to_datetime(pmo_time_t(t), &dt);
  pmo_printf("%s%04d/%02d/%02d %02d:%02d:%02d", what, int(dt.year), int(dt.month), int(dt.day),
             int(dt.hour), int(dt.minute), int(dt.second));
}

void print_length(uint32_t ticks) {
  const uint32_t s = ticks / 45000;
  pmo_printf(" (%02u:%02u:%02u)", s / 3600, s / 60 % 60, s % 60);
}

char thumb_state(const Title2& t) { return t.thumbnail_count < 0 ? 'E' : t.thumbnail_count > 0 ? '1' : '0'; }

void print_summary() {
  const SharedHeader& h = ctx().table->h;
  const uint32_t free_clusters = ctx().simulation == kHddSimFull ? 0 : h.freeClusters;
  pmo_printf("録画ディレクトリ : %s (%u GB)\n", h.recDir,
             unsigned(uint64_t(h.totalClusters) * 65536 / 1953125));
  pmo_printf("タイトル数 : %u, 空き %u%%\n", h.titleCount,
             h.totalClusters ? unsigned(uint64_t(free_clusters) * 100 / h.totalClusters) : 0u);
  const uint64_t b = uint64_t(free_clusters) * kClusterBytes / 1000000 * 60;
  pmo_printf("HIGH : %3u時間%02u分, MID : %3u時間%02u分, LOW : %3u時間%02u分\n", unsigned(b / 213600),
             unsigned((b / 3560) % 60), unsigned(b / 156600), unsigned((b / 2610) % 60),
             unsigned(b / 100200), unsigned((b / 1670) % 60));
}

int32_t list(bool second) {
  if (!started()) return 0;
  lock_data();
  const TitleFile& f = ctx().table->file;
  for (uint32_t i = 0; i < title_count(); i++) {
    const TitleEntry& e = f.entries[i];
    const Title2& t = f.title2[i];
    pmo_printf("%5u %c %10u ", i + 1, thumb_state(t), e.uniqueId);
    print_time("", e.time);
    print_time(" - ", e.time + e.length / 45000);
    print_length(e.length);
    if (second) {
      pmo_printf(" Q%u R%u ER%u %s %s", e.recQuality, e.parentalRating, t.rating,
                 t.recordedState ? "NG" : "OK", t.title);
    }
    pmo_printf("\n");
  }
  unlock_data();
  print_summary();
  return 0;
}

}  // namespace

extern "C" int32_t DRTPF_Model_HddFs_DbgTitle(void) { return list(false); }
extern "C" int32_t DRTPF_Model_HddFs_DbgTitle2(void) { return list(true); }

extern "C" int32_t DRTPF_Model_HddFs_DbgTitleInfo(uint32_t unique_id) {
  if (!started()) return 0;
  lock_data();
  const TitleFile& f = ctx().table->file;
  for (uint32_t i = 0; i < title_count(); i++) {
    const TitleEntry& e = f.entries[i];
    if (e.uniqueId != unique_id) continue;
    const Title2& t = f.title2[i];
    pmo_printf("title %u\n", i + 1);
    pmo_printf("recording %u, protect %u, previwing %u, parentalRating %u, eventId 0x%04x\n",
               unsigned(e.recording()), e.protect, e.previwing, e.parentalRating, e.eventId);
    pmo_printf("uniqueId %u, ptsTitleTop %u, ttsPacketNum %u, mapNum %u\n", e.uniqueId,
               e.ptsTitleTop, e.packets(), e.mapNum);
    print_time("time ", e.time);
    pmo_printf(", length %u\n", e.length);
    pmo_printf("component_type 0x%02x, serviceId 0x%04x, tsId 0x%04x, networkId 0x%04x, freq %u\n",
               e.component_type, e.serviceId, e.tsId, e.networkId, e.freq);
    pmo_printf("serviceType 0x%02x, waveType %u, directSelectionNumber %u, recQuality %u, "
               "lastPlayStopPts %u\n",
               e.serviceType, e.waveType, e.directSelectionNumber, e.recQuality, e.lastPlayStopPts);
    pmo_printf("title [%s] serviceName [%s] label [%s]\n", t.title, t.serviceName, t.label);
    pmo_printf("scheduledStartTime %u, scheduledEndTime %u, description [%s]\n",
               t.scheduledStartTime, t.scheduledEndTime, t.description);
    pmo_printf("extendedItemNum %u, rating %u, numOfAudioComponentDescriptor %u, captionInfo %u\n",
               t.extendedItemNum, t.rating, t.numOfAudioComponentDescriptor, t.captionInfo);
    pmo_printf("thumbnail_count %d, thumbnail_interval %u, recordedState 0x%08x, startOffset %u\n",
               t.thumbnail_count, t.thumbnail_interval, t.recordedState, t.startOffset);
    pmo_printf("contentNibble %02x %02x %02x\n", t.contentNibble[0], t.contentNibble[1],
               t.contentNibble[2]);
  }
  unlock_data();
  return 0;
}

extern "C" int32_t DRTPF_Model_HddFs_DbgSetHddRem(uint32_t minutes) {
  if (!started()) return 0;
  const uint32_t before = HddFs_FreeClusters();
  if (minutes == 0 || before == 0) return 0;
  const uint32_t after = uint32_t((uint64_t(minutes) * 100000 + 18640) / 18641);
  HddFs_SetFreeClusters(after);
  const uint32_t old_min = uint32_t(before * 0.56631);
  pmo_printf("録画残量を %d時間%d分 -> %d分 (録画モード HIGH 7.9Mbps 換算) へ変更\n",
             int(old_min / 60), int(old_min % 60), int(after * 0.56631));
  return 0;
}

extern "C" int32_t DRTPF_Model_HddFs_DbgSetHddRemHelp(void) {
  pmo_printf("usage: setHddRem [分]\n録画残量を 録画モード HIGH (7.9Mbps) 換算の分で設定する\n");
  return 0;
}

extern "C" int32_t DRTPF_Model_HddFs_DbgSetHddRemSize(uint32_t mib) {
  if (!started()) return 0;
  const uint32_t before = HddFs_FreeClusters();
  if (before == 0) return 0;
  HddFs_SetFreeClusters(mib / 32);
  pmo_printf("録画残量を %dMiB -> %dMiB へ変更\n", int(before * 32), int(mib / 32 * 32));
  return 0;
}

extern "C" int32_t DRTPF_Model_HddFs_DbgSetHddRemSizeHelp(void) {
  pmo_printf("usage: setHddRemSize [MiB]\n録画残量を MiB で設定する (32MiB の倍数で指定。それ以外の値は 32MiB 単位に丸める)\n");
  return 0;
}

extern "C" int32_t DRTPF_Model_HddFs_DbgHddFull(uint32_t flag) {
  HddFs_SetSimulation(flag ? kHddSimFull : kHddSimNone);
  return 0;
}

extern "C" int32_t DRTPF_Model_HddFs_DbgHddWrErr(uint32_t flag) {
  HddFs_SetSimulation(flag ? kHddSimWriteError : kHddSimNone);
  return 0;
}

namespace {
int64_t r_title(const dbgsh_args_t&) { return DRTPF_Model_HddFs_DbgTitle(); }
int64_t r_title2(const dbgsh_args_t&) { return DRTPF_Model_HddFs_DbgTitle2(); }
int64_t r_titleinfo(const dbgsh_args_t& a) { return DRTPF_Model_HddFs_DbgTitleInfo(uint32_t(a.n[0])); }
int64_t r_setHddRem(const dbgsh_args_t& a) { return DRTPF_Model_HddFs_DbgSetHddRem(uint32_t(a.n[0])); }
int64_t r_setHddRemSize(const dbgsh_args_t& a) {
    return DRTPF_Model_HddFs_DbgSetHddRemSize(uint32_t(a.n[0]));
}
int64_t r_hddFull(const dbgsh_args_t& a) { return DRTPF_Model_HddFs_DbgHddFull(uint32_t(a.n[0])); }
int64_t r_hddWrErr(const dbgsh_args_t& a) { return DRTPF_Model_HddFs_DbgHddWrErr(uint32_t(a.n[0])); }
// Adding a recording volume by hand: this host's title store keeps one volume, whose storage
// service never reports an attach, so the command has nothing to add.
int64_t r_addHdd(const dbgsh_args_t&) {
    pmo_printf("not supported\n");
    return 0;
}
void h_setHddRem() { DRTPF_Model_HddFs_DbgSetHddRemHelp(); }
void h_setHddRemSize() { DRTPF_Model_HddFs_DbgSetHddRemSizeHelp(); }
const shell_entry_t kRows[] = {
    {0, 0, "title", r_title, nullptr, 0},
    {0, 0, "title2", r_title2, nullptr, 0},
    {1, 0, "titleinfo", r_titleinfo, nullptr, 0},
    {1, 0, "setHddRem", r_setHddRem, h_setHddRem, 0},
    {1, 0, "setHddRemSize", r_setHddRemSize, h_setHddRemSize, 0},
    {1, 0, "hddFull", r_hddFull, nullptr, 0},
    {1, 0, "hddWrErr", r_hddWrErr, nullptr, 0},
    {0, 0, "addHdd", r_addHdd, nullptr, 0},
};
}  // namespace

extern "C" int32_t DbgSh_RegisterHddFsRows(void) {
    return pmo_dbgsh_register(kRows, sizeof kRows / sizeof kRows[0]);
}
