// HDD title store: storage files, the shared title table, the title list, mount, format,
// recovery, deletion and unique ids. See hdd_fs.h.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "tuner-server/device/services/online_storage.h"
#include "tuner-server/models/recorder/hddFs/hdd_fs_internal.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace hddfs {

namespace {

// One Context per process, allocated by DRTPF_Model_HddFs_Initialize and freed only by
// HddFs_ResetForTests. It can exist while its initialized flag is still false, after a failed
// initialisation, so started() tests both.
Context* g_ctx = nullptr;
bool g_block_noted = false;  // the note on the block size is logged once

// Two copies of the last unique id. save_uid_last_locked writes both; read_uid_files takes the
// first one that yields 4 bytes.
constexpr const char* kUidFiles[2] = {"setting/hddUniqueId.bin", "flashDev/hddUniqueId.bin"};
// Holds the 2-byte map number of a title whose files are being deleted. It is written before the
// shortened title list is saved and removed after the files are gone, so its presence at mount
// means a deletion was cut short.
constexpr const char* kDeleteMarker = "recording_data/delTitleMapNum.bin";

// The mutex has to be marked consistent before it is unlocked; otherwise POSIX makes it
// permanently unusable and later locks fail with ENOTRECOVERABLE.
void lock_robust(pthread_mutex_t* m) {
  // A process that died holding the lock leaves it to us; the table it guards is rechecked
  // by the next mount.
  if (pthread_mutex_lock(m) == EOWNERDEAD) pthread_mutex_consistent(m);
}

// Rounds up: with a 4096-byte block, 4096 bytes give 1 and 4097 give 2. The block must not be
// zero.
uint32_t ceil_block(uint64_t bytes, uint64_t block) { return uint32_t((bytes + block - 1) / block); }

// The storage directory with a relative path of the store appended, for the few calls the
// storage service has no operation for (size checks, the sparse end of the title file).
std::string absolute(const std::string& rel) {
  char dir[PD_ONLN_PATH_MAX] = {};
  // No separator is put between the two parts, so the join relies on the directory string ending
  // with one.
  DRTPF_PD_OnlineStorage_GetStoragePath(dir, sizeof dir);
  return std::string(dir) + rel;
}

bool file_size_is(const std::string& rel, size_t size) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in place of the file fails the regular-file
  // test whatever it points to.
  return ::lstat(absolute(rel).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         size_t(st.st_size) == size;
}

// Asking for the state also registers the callback: connectCb must hold the wanted function before
// this is called, which is why mount and format store it first.
bool storage_connected() {
  int32_t available = 0;
  DRTPF_PD_OnlineStorage_SetNotify(ctx().connectCb, &available);
  return available != 0;
}

// Works in whole megabytes times 60, so one divisor gives hours and a sixtieth of it gives
// minutes. For 5340 MB free, b is 320400: at HIGH, 320400 / 213600 is 1 hour and 320400 / 3560 is
// 90, which modulo 60 leaves 30 minutes.
void print_remaining(uint32_t free_clusters) {
  uint64_t b = uint64_t(free_clusters) * kClusterBytes / 1000000 * 60;
  pmo_printf("HIGH : %3u時間%02u分\n", unsigned(b / 213600), unsigned((b / 3560) % 60));
  pmo_printf("MID  : %3u時間%02u分\n", unsigned(b / 156600), unsigned((b / 2610) % 60));
  pmo_printf("LOW  : %3u時間%02u分\n", unsigned(b / 100200), unsigned((b / 1670) % 60));
}

// Sectors a storage must have free to hold the store: every file twice (two generations
// meet during a save), each rounded to whole blocks, and one 8-byte item.
uint64_t minimum_sectors(uint32_t block) {
  const uint64_t items[] = {kVersionTitleBlock, kTitle2Block, kMapFileSize, 4};
  uint64_t sectors = 0;
  // Rounding happens per file before doubling. With 4096-byte blocks and 512-byte sectors, the
  // 4-byte item takes one block per generation, so 2 * 4096 / 512 = 16 sectors.
  for (uint64_t item : items) sectors += 2ull * ceil_block(item, block) * block / kSector;
  sectors += uint64_t(ceil_block(8, block)) * block / kSector;
  return sectors;
}

// Zeroes the used part of the table image (the rest is zero already).
void clear_image(uint32_t old_count) {
  // old_count must cover the title-2 records the image may still hold, and it has to be worked out
  // before the call, because the first memset wipes the entries that count_titles looks at.
  TitleFile& f = ctx().table->file;
  std::memset(&f, 0, kVersionTitleBlock);
  std::memset(f.title2, 0, size_t(old_count) * sizeof(Title2));
  f.title2Checksum = 0;
}

// Reads the title file (unknown generation) into the shared table.
uint32_t load_title_file(std::string* why) {
  Context& c = ctx();
  TitleFile& f = c.table->file;
  // The header count and the entries can disagree, for instance when the header was reset to 0, so
  // the larger of the two decides how much is cleared.
  clear_image(std::max(c.table->h.titleCount, count_titles(f)));
  // The count stays 0 until the version and both checksums have passed, so a failed load leaves an
  // empty list.
  c.table->h.titleCount = 0;
  uint32_t gen = kGenUnknown;
  // The lambda only adapts title_path to the two-argument form that probe_generation expects;
  // there is one title file, so the map number is a dummy 0.
  uint32_t r = probe_generation([](uint32_t, uint32_t g) { return title_path(g); }, 0, &gen);
  if (r != 0) {
    *why = "can't read FS version & title data";
    return r;
  }
  const std::string path = title_path(gen);
  // The file is read straight over the table's memory layout, so a file of another size is refused
  // before anything is read.
  if (!file_size_is(path, kTitleFileSize)) {
    *why = "can't read FS version & title data";
    return kHddNoSpace;
  }
  int32_t h = DRTPF_PD_OnlineStorage_Open(path.c_str(), PD_ONLN_MODE_READ, 0, nullptr);
  if (h < 0) {
    *why = "can't read FS version & title data";
    return kHddNoSpace;
  }
  r = DRTPF_PD_OnlineStorage_Read(h, &f, 0, kVersionTitleBlock, nullptr);
  // Taken even when the read failed, because the failure path below needs a count for clear_image.
  uint32_t count = count_titles(f);
  // Entries after a gap are not titles: the image keeps only the counted ones.
  std::memset(&f.entries[count], 0, size_t(kMaxTitles - count) * sizeof(TitleEntry));
  // The title-2 records follow the version-and-title block directly in the file, so this read
  // carries on where the previous one stopped and takes only the records in use.
  if (r == 0 && count) {
    r = DRTPF_PD_OnlineStorage_Read(h, f.title2, 0, uint32_t(count * sizeof(Title2)), nullptr);
  }
  DRTPF_PD_OnlineStorage_Close(h, nullptr);
  if (r == 0) {
    // The checksum word sits at the far end of the file, behind the unused records. Opening a
    // second time at its offset avoids reading that stretch.
    h = DRTPF_PD_OnlineStorage_Open(path.c_str(), PD_ONLN_MODE_TTS_READ,
                                    uint32_t(offsetof(TitleFile, title2Checksum)), nullptr);
    r = h < 0 ? kHddNoSpace : DRTPF_PD_OnlineStorage_Read(h, &f.title2Checksum, 0, 4, nullptr);
    if (h >= 0) DRTPF_PD_OnlineStorage_Close(h, nullptr);
  }
  // Recorded before the content is judged, so the shared table names the generation found on the
  // storage even when the load then fails.
  c.table->h.generation = gen;
  if (r != 0) {
    *why = "can't read FS version & title data";
    clear_image(count);
    return r;
  }
  char line[96];
  // The version is checked first, since the checksums mean something only for a known layout. The
  // title-2 checksum is compared only when there are titles: with an empty list no record was read
  // for it to cover.
  if (f.version != kFsVersion) {
    std::snprintf(line, sizeof line, "FS version is bad [%08x]", f.version);
    *why = line;
  } else if (f.titleChecksum != title_checksum(f, count)) {
    *why = "Title data is bad (checksum is bad)";
  } else if (count && f.title2Checksum != title2_checksum(f, count)) {
    *why = "Title 2nd data is bad (checksum is bad)";
  } else {
    c.table->h.titleCount = count;
    return 0;
  }
  // A rejected image is wiped again, so entries that failed a check do not stay in the shared
  // table.
  clear_image(count);
  return kHddNotSupported;
}

// A copy that cannot be opened or is shorter than 4 bytes is passed over for the next. The two are
// not compared. With neither readable the result is 0, from which next_unique_id goes on to 1.
uint32_t read_uid_files() {
  for (const char* name : kUidFiles) {
    int32_t h = pmo_mtd_file_open(name, PMO_MTD_FILE_READ);
    if (h < 0) continue;
    uint32_t v = 0;
    int32_t n = pmo_mtd_file_read(h, &v, 4);
    pmo_mtd_file_close(h);
    if (n == 4) return v;
  }
  return 0;
}

// Settles a deletion that was cut short, judging by the list on the storage. If the list still
// names the map number, the shortened list was never saved, so the title stays and only the marker
// goes. If it no longer does, the title's files are leftovers and are removed. The title list must
// therefore be loaded before this runs.
void finish_interrupted_delete() {
  if (DRTPF_PD_OnlineStorage_ChkExist(kDeleteMarker) != 0) return;
  // Starts out of range, so a marker that cannot be read is logged as 65535 and dropped like one
  // with a bad number.
  uint16_t num = 0xFFFF;
  uint32_t r = file_size_is(kDeleteMarker, 2) ? read_file(kDeleteMarker, &num, 2) : kHddNoSpace;
  if (r != 0 || num >= kMaxTitles) {
    HDD_LOG("recording_data/delTitleMapNum.binに書かれているMAP番号が異常です %u\n", unsigned(num));
    DRTPF_PD_OnlineStorage_Delete(kDeleteMarker, nullptr);
    return;
  }
  const TitleFile& f = ctx().table->file;
  for (uint32_t i = 0; i < title_count(); i++) {
    if (f.entries[i].mapNum == num) {
      DRTPF_PD_OnlineStorage_Delete(kDeleteMarker, nullptr);
      return;
    }
  }
  // The marker goes last: if power fails during the removal, the next mount finds it and does the
  // removal again.
  remove_title_files(num);
  HDD_LOG("MAP番号が %03u のタイトルのTTSデータらの削除完了\n", unsigned(num));
  DRTPF_PD_OnlineStorage_Delete(kDeleteMarker, nullptr);
}

}  // namespace

// Declared outside the unnamed namespace on purpose: inside it, this would name a separate
// function local to this file.
uint32_t recover_title_locked(uint32_t index);  // hdd_fs_rec.cpp

// Does not test for null, so entry points check started() before they use it.
Context& ctx() { return *g_ctx; }

// Both locks live in the shared table and exclude the other instances' processes as well as local
// threads. Code that needs several locks takes Context::lock first, then the list lock, then the
// data lock; another order could deadlock against the paths below.
void lock_list() { lock_robust(&ctx().table->h.titleListLock); }
void unlock_list() { pthread_mutex_unlock(&ctx().table->h.titleListLock); }
void lock_data() { lock_robust(&ctx().table->h.titleDataLock); }
void unlock_data() { pthread_mutex_unlock(&ctx().table->h.titleDataLock); }

// ---- Write buffers --------------------------------------------------------------------------

WriteBufferSet::~WriteBufferSet() { reset(); }

// Maps a buffer on first use and keeps it until reset(). Fresh anonymous memory reads as zero,
// which save_title_list_locked depends on. Returns null when the mapping fails; take() calls it
// with lock_ held.
uint8_t* WriteBufferSet::base(int index) {
  if (!mem_[index]) {
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    mem_[index] = static_cast<uint8_t*>(p);
  }
  return mem_[index];
}

// Hands out the two buffers in turn and returns an index, or -1 when none can be given. A snapshot
// also needs the waiting_ buffer to be free, so snapshots do not overlap: after one takes buffer
// 0, the next fails until release(0) sets waiting_ to 1, and then gets buffer 1. A plain take
// could have had buffer 1 at once. bytes must fit in size_.
int WriteBufferSet::take(const void* src, size_t bytes, bool snapshot) {
  std::lock_guard<std::mutex> g(lock_);
  if ((snapshot && busy_[waiting_]) || busy_[next_]) {
    HDD_LOG("ライトバッファ空きなし (%s)\n", name_);
    return -1;
  }
  int i = next_;
  uint8_t* p = base(i);
  // A failed mapping returns before busy_ and next_ change, so a later call tries the same buffer
  // again.
  if (!p) return -1;
  // A null src means the caller fills the buffer itself through data().
  if (src) std::memcpy(p, src, bytes);
  busy_[i] = true;
  next_ = (next_ + 1) % 2;
  return i;
}

// Accepts the -1 of a failed take() and does nothing with it. The buffer's contents stay, which is
// why extent() has to remember how much of it is in use.
void WriteBufferSet::release(int index) {
  std::lock_guard<std::mutex> g(lock_);
  if (index < 0) return;
  busy_[index] = false;
  waiting_ = (index + 1) % 2;
}

bool WriteBufferSet::any_busy() {
  std::lock_guard<std::mutex> g(lock_);
  return busy_[0] || busy_[1];
}

// Unmaps the buffers even if they are marked busy, so no write may still be using a pointer from
// data().
void WriteBufferSet::reset() {
  std::lock_guard<std::mutex> g(lock_);
  for (int i = 0; i < 2; i++) {
    if (mem_[i]) ::munmap(mem_[i], size_);
    mem_[i] = nullptr;
    busy_[i] = false;
    // The next mapping starts out zeroed, so nothing copied earlier is left to clear.
    extent_[i] = 0;
  }
  waiting_ = next_ = 0;
}

// ---- Files ------------------------------------------------------------------------------------

std::string title_path(uint32_t gen) {
  char p[64];
  std::snprintf(p, sizeof p, "recording_data/title.%u.bin", gen);
  return p;
}
std::string map_path(uint32_t map_num, uint32_t gen) {
  // Map numbers are padded to three digits: map 7 at generation 2 is recording_data/map007.2.bin.
  char p[64];
  std::snprintf(p, sizeof p, "recording_data/map%03u.%u.bin", map_num, gen);
  return p;
}
std::string usr_path(uint32_t map_num, uint32_t gen) {
  char p[64];
  std::snprintf(p, sizeof p, "recording_data/usrData%03u.%u.bin", map_num, gen);
  return p;
}
std::string tts_dir(uint32_t map_num) {
  char p[64];
  std::snprintf(p, sizeof p, "recording_data/ttsData%03u", map_num);
  return p;
}
std::string cluster_path(uint32_t map_num, uint32_t cluster) {
  // Cluster 12 of map 7 becomes recording_data/ttsData007/00012.bin.
  char p[64];
  std::snprintf(p, sizeof p, "recording_data/ttsData%03u/%05u.bin", map_num, cluster);
  return p;
}

// Finds the current generation of a file whose number runs 0, 1, 2, 3 and back to 0. An
// interrupted save can leave two neighbours; the older is chosen, because the newer may be
// incomplete. With 3 and 0 present, 0 is passed over because its predecessor 3 exists, and 3 is
// taken because 2 is missing.
uint32_t probe_generation(std::string (*path)(uint32_t, uint32_t), uint32_t map_num,
                          uint32_t* gen) {
  bool present[4];
  for (uint32_t g = 0; g < 4; g++) {
    uint32_t r = DRTPF_PD_OnlineStorage_ChkExist(path(map_num, g).c_str());
    // A storage that has gone away is reported as such; otherwise it would look like four missing
    // files.
    if (r == PD_ONLN_NOT_AVAILABLE) return kHddNotMounted;
    present[g] = r == 0;
  }
  for (uint32_t g = 0; g < 4; g++) {
    if (present[g] && !present[(g + 3) % 4]) {
      *gen = g;
      return 0;
    }
  }
  // Reached with a file present only when all four exist and none lacks a predecessor; generation
  // 0 is then taken. With no file at all the result is kHddNoSpace.
  for (uint32_t g = 0; g < 4; g++) {
    if (present[g]) {
      *gen = g;
      return 0;
    }
  }
  return kHddNoSpace;
}

// Reads a file only if its size is exactly the one expected; a missing file gives the same
// kHddNoSpace as a wrong size. It calls close_play_file() first, so callers must not count on the
// play file staying open.
uint32_t read_file(const std::string& rel, void* buf, size_t size) {
  close_play_file();
  if (!file_size_is(rel, size)) return kHddNoSpace;
  int32_t h = DRTPF_PD_OnlineStorage_Open(rel.c_str(), PD_ONLN_MODE_READ, 0, nullptr);
  if (h < 0) return kHddNoSpace;
  uint32_t r = DRTPF_PD_OnlineStorage_Read(h, buf, 0, uint32_t(size), nullptr);
  DRTPF_PD_OnlineStorage_Close(h, nullptr);
  return r;
}

// A failed write leaves the partial file in place. For generation files that does no lasting harm:
// the older generation is still there, probe_generation prefers it, and a retry writes to the same
// name.
uint32_t write_file(const std::string& rel, const void* data, size_t size) {
  int32_t h = DRTPF_PD_OnlineStorage_Open(rel.c_str(), PD_ONLN_MODE_WRITE, 0, nullptr);
  if (h < 0) return kHddNoSpace;
  uint32_t r = DRTPF_PD_OnlineStorage_Write(h, data, 0, uint32_t(size), nullptr);
  DRTPF_PD_OnlineStorage_Close(h, nullptr);
  // The storage reports a short write only in its log: the size on the storage tells.
  if (r == 0 && !file_size_is(rel, size)) r = kHddDevice;
  return r;
}

// Replaces a file without a moment in which no complete copy exists: the next generation is
// written and checked first, and only then is the old one deleted. *gen changes only on success,
// so after an error the caller still refers to the old file.
uint32_t save_generation(std::string (*path)(uint32_t, uint32_t), uint32_t map_num, uint32_t* gen,
                         const void* data, size_t size) {
  uint32_t old = *gen;
  // The caller may not know the generation yet. If probing finds no file either, numbering starts
  // at 0 and there is nothing to delete afterwards.
  if (old == kGenUnknown) {
    uint32_t found = kGenUnknown;
    if (probe_generation(path, map_num, &found) == 0) old = found;
  }
  // Generation 3 is followed by 0, which matches the wrap in probe_generation.
  const uint32_t next = old == kGenUnknown ? 0 : (old + 1) % 4;
  uint32_t r = write_file(path(map_num, next), data, size);
  if (r != 0) return r;
  if (old != kGenUnknown) DRTPF_PD_OnlineStorage_Delete(path(map_num, old).c_str(), nullptr);
  *gen = next;
  return 0;
}

// Removes the stream directory and the files of all four generations, since an interrupted save
// may have left more than one. Callers must first make sure that no remaining title uses the map
// number.
void remove_title_files(uint32_t map_num) {
  const std::string dir = tts_dir(map_num);
  if (DRTPF_PD_OnlineStorage_ChkExist(dir.c_str()) == 0) {
    DRTPF_PD_OnlineStorage_Rmdir(dir.c_str(), nullptr);
  }
  for (uint32_t g = 0; g < 4; g++) {
    for (const std::string& f : {usr_path(map_num, g), map_path(map_num, g)}) {
      if (DRTPF_PD_OnlineStorage_ChkExist(f.c_str()) == 0) {
        DRTPF_PD_OnlineStorage_Delete(f.c_str(), nullptr);
      }
    }
  }
}

// Walks the records up to the first with size 0 and returns how many there are, or -1 when the
// chain is broken. Each must begin where the one before ended, counting 4 bytes after its data:
// sizes 100 and 50 put the second record at kUsrDataStart + 104 and *next at kUsrDataStart + 158.
// next may be null and is left untouched on failure.
int32_t usr_chain(const UsrFile& u, uint32_t* next) {
  uint32_t expect = kUsrDataStart;
  uint32_t i = 0;
  for (; i < kUsrRecords - 1 && u.records[i].size; i++) {
    const UsrRecord& r = u.records[i];
    // The sum is made in 64 bits, so a huge size cannot wrap around and pass the bound.
    if (r.offset != expect || uint64_t(r.offset) + r.size + 4 > kUsrFileSize) return -1;
    expect = r.offset + r.size + 4;
  }
  if (next) *next = expect;
  return int32_t(i);
}

// ---- Title list ---------------------------------------------------------------------------------

uint32_t title_count() { return ctx().table->h.titleCount; }
void set_title_count(uint32_t n) { ctx().table->h.titleCount = n; }

// Both sums cover title_count() titles, so a changed count must be set before this is called.
void recompute_checksums() {
  TitleFile& f = ctx().table->file;
  f.titleChecksum = title_checksum(f, title_count());
  f.title2Checksum = title2_checksum(f, title_count());
}

// The title file is written whole as the store always wrote it, but only its used part costs:
// the used entries and records go through the storage, the unused tail of zeros is left as a
// hole ending at the title-2 checksum word, so the file reads back byte for byte.
uint32_t save_title_list_locked(uint32_t no_buffer_result) {
  Context& c = ctx();
  TitleFile& f = c.table->file;
  const uint32_t count = title_count();
  // Callers may edit entries and save directly; the checksums are brought up to date here.
  recompute_checksums();
  const size_t used = kVersionTitleBlock + size_t(count) * sizeof(Title2);
  // Only the buffer is claimed; it is filled piece by piece below. When both are in use the
  // caller's own no_buffer_result comes back and nothing has been written.
  int b = c.titleBufs.take(nullptr, 0, false);
  if (b < 0) return no_buffer_result;
  uint8_t* buf = c.titleBufs.data(b);
  // The buffer is zero beyond what earlier saves copied; clear the entries and records that a
  // longer list left there.
  std::memset(buf, 0, kVersionTitleBlock);
  // Copies the head of the file and the used entries only. What lies between them and
  // lastPlayedTitle stays zero from the memset above.
  std::memcpy(buf, &f, 16 + size_t(count) * sizeof(TitleEntry));
  std::memcpy(buf + offsetof(TitleFile, lastPlayedTitle), &f.lastPlayedTitle,
              kVersionTitleBlock - offsetof(TitleFile, lastPlayedTitle));
  std::memcpy(buf + kVersionTitleBlock, f.title2, size_t(count) * sizeof(Title2));
  // A reference to this buffer's own high-water mark. If its last save held 10 titles and this one
  // holds 9, used is one Title2 shorter than copied and exactly that record is zeroed.
  size_t& copied = c.titleBufs.extent(b);
  if (copied > used) std::memset(buf + used, 0, copied - used);
  copied = used;
  const uint32_t checksum2 = f.title2Checksum;

  uint32_t gen = c.table->h.generation;
  uint32_t old = gen;
  // The same generation steps as save_generation, done here because this file is written in two
  // parts.
  if (old == kGenUnknown) {
    uint32_t found = kGenUnknown;
    if (probe_generation([](uint32_t, uint32_t g) { return title_path(g); }, 0, &found) == 0)
      old = found;
  }
  const uint32_t next = old == kGenUnknown ? 0 : (old + 1) % 4;
  const std::string path = title_path(next);
  uint32_t r = kHddNoSpace;
  int32_t h = DRTPF_PD_OnlineStorage_Open(path.c_str(), PD_ONLN_MODE_WRITE, 0, nullptr);
  if (h >= 0) {
    r = DRTPF_PD_OnlineStorage_Write(h, buf, 0, uint32_t(used), nullptr);
    DRTPF_PD_OnlineStorage_Close(h, nullptr);
  }
  if (r == 0) {
    // Writing the last word directly at its offset stretches the file to full length and leaves
    // the gap as a hole that reads as zeros. O_NOFOLLOW makes the open fail if the name is a
    // symbolic link.
    int fd = ::open(absolute(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::pwrite(fd, &checksum2, 4, off_t(offsetof(TitleFile, title2Checksum))) != 4) {
      r = kHddDevice;
    }
    if (fd >= 0) ::close(fd);
    if (r == 0 && !file_size_is(path, kTitleFileSize)) r = kHddDevice;
  }
  // On failure the old file and the recorded generation are untouched, so the storage still holds
  // the previous list and a retry uses the same new name.
  if (r != 0) {
    HDD_LOG("タイトルデータ書き込み失敗 %08x\n", r);
    c.titleBufs.release(b);
    return r;
  }
  // Only now is the new file complete, so only now may the previous generation go.
  if (old != kGenUnknown) DRTPF_PD_OnlineStorage_Delete(title_path(old).c_str(), nullptr);
  c.table->h.generation = next;
  c.titleBufs.release(b);
  return 0;
}

// Skips 0 when the counter wraps, because an entry with id 0 counts as having none: after
// 0xFFFFFFFF comes 1. The result is not recorded; the caller has to store it in lastUniqueId.
uint32_t next_unique_id() {
  uint32_t last = ctx().table->h.lastUniqueId;
  return last == 0xFFFFFFFFu ? 1 : last + 1;
}

uint32_t save_uid_last_locked(uint32_t uid) {
  Context& c = ctx();
  c.table->h.lastUniqueId = uid;
  // Only instance 0 writes the flash copies; another instance updates the shared value and passes
  // the id on to it.
  if (c.instance != 0) {
    return TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_SAVE_UID_LAST, 0, &uid, nullptr);
  }
  // A copy that cannot be written is logged and the other is still tried. The function returns 0
  // either way, so callers do not learn of a failed write.
  for (const char* name : kUidFiles) {
    int32_t h = pmo_mtd_file_open(name, PMO_MTD_FILE_WRITE);
    int32_t n = h >= 0 ? pmo_mtd_file_write(h, &uid, 4) : -1;
    if (h >= 0) pmo_mtd_file_close(h);
    if (n != 4) HDD_LOG("Can't write %s %d, %d\n", name, int(h), int(n));
  }
  return 0;
}

// Converts the free units the storage reports into whole clusters, rounding down: at 256 units per
// cluster, 1000 free units are 3 clusters. On an error the previous count is kept.
uint32_t refresh_free_clusters() {
  DRTPF_PD_OnlineStorageCapacity_t cap{};
  uint32_t r = DRTPF_PD_OnlineStorage_GetCapacity(&cap);
  // A unit larger than a cluster would make the divisor below 0.
  if (r != 0 || cap.unit == 0 || cap.unit > kClusterBytes) return r ? r : kHddDevice;
  ctx().table->h.freeClusters = cap.avail / (kClusterBytes / cap.unit);
  return 0;
}

// Needs at least two free clusters: with 1 left the answer is already false. If the storage cannot
// be asked, it counts as full.
bool have_enough_space_locked() {
  Context& c = ctx();
  if (refresh_free_clusters() != 0) {
    HDD_LOG("HDDの空き残量取得出来ず\n");
    return false;
  }
  if (c.simulation == kHddSimFull) {
    HDD_LOG("疑似のHDD残量なし状態\n");
    return false;
  }
  return c.table->h.freeClusters > 1;
}

// Closes the gap in both arrays and zeroes the freed last slot, which keeps the image zero beyond
// the titles in use. index counts from 0; removing index 1 of 5 moves three entries down. Only the
// shared table changes, so the caller has to save the list.
void remove_entry_locked(uint32_t index) {
  TitleFile& f = ctx().table->file;
  const uint32_t count = title_count();
  if (index >= count) return;
  std::memmove(&f.entries[index], &f.entries[index + 1],
               size_t(count - index - 1) * sizeof(TitleEntry));
  std::memmove(&f.title2[index], &f.title2[index + 1], size_t(count - index - 1) * sizeof(Title2));
  std::memset(&f.entries[count - 1], 0, sizeof(TitleEntry));
  std::memset(&f.title2[count - 1], 0, sizeof(Title2));
  // Must come before recompute_checksums(), which covers as many titles as the count says.
  set_title_count(count - 1);
  recompute_checksums();
}

namespace {

// Checks a storage for mount and format (instance 0), recovering interrupted recordings and
// an interrupted delete; 0 when it holds a usable store. Called under all three locks.
uint32_t check_storage_locked() {
  Context& c = ctx();
  SharedHeader& h = c.table->h;
  TitleFile& f = c.table->file;
  std::vector<uint32_t> failed_uids;  // map numbers of titles that could not be restored
  // A pass ends at the first title that cannot be restored, and the next pass removes that title.
  // The limit bounds how often this repeats; when it is used up, the storage is refused.
  for (int attempt = 0; attempt < 16; attempt++) {
    DRTPF_PD_OnlineStorageCapacity_t cap{};
    uint32_t r = DRTPF_PD_OnlineStorage_GetCapacity(&cap);
    if (r != 0) return r;
    // Clusters must be a whole number of storage units, since the sizes below are converted by
    // integer division.
    if (cap.unit == 0 || kClusterBytes % cap.unit != 0) return kHddNoSpace;
    const uint64_t need = minimum_sectors(cap.unit);
    if (uint64_t(cap.avail) * cap.unit / kSector < need) {
      // Tenths of a megabyte for the message: a need of 3145728 bytes gives 30, printed as 3.0.
      const uint64_t tenth = need * kSector * 10 / (1024 * 1024);
      HDD_LOG("HDDの容量が%u.%uMbyte未満のため 録画用HDDに使用不可\n", unsigned(tenth / 10),
              unsigned(tenth % 10));
      return kHddNoSpace;
    }
    std::snprintf(h.recDir, sizeof h.recDir, "%s", cap.path ? cap.path : "");
    h.totalClusters = cap.total / (kClusterBytes / cap.unit);
    std::string why;
    // Every pass reloads the list from the storage, so what one pass changes lasts into the next
    // only if it was saved.
    if (load_title_file(&why) != 0) {
      HDD_LOG("%s\n", why.c_str());
      return kHddNotSupported;
    }
    const uint32_t count = title_count();
    // Only the first and last entries are looked at; once either lacks an id, the loop goes
    // through the whole list and fills in those that are 0.
    if (count && (f.entries[0].uniqueId == 0 || f.entries[count - 1].uniqueId == 0)) {
      HDD_LOG("ユニークID値がないタイトルがあるので ユニークID値をセット\n");
      uint32_t prev = 0;
      for (uint32_t i = 0; i < count; i++) {
        if (f.entries[i].uniqueId == 0) {
          // A new id is raised above the one before it to keep the list ascending: with prev 40
          // and lastUniqueId 10, the candidate 11 climbs to 41, which also becomes the new
          // lastUniqueId. These ids reach the storage with the next list save.
          uint32_t id = next_unique_id();
          while (id <= prev && id != 0xFFFFFFFFu) id++;
          f.entries[i].uniqueId = id;
          h.lastUniqueId = id;
        }
        prev = f.entries[i].uniqueId;
      }
      recompute_checksums();
    }
    refresh_free_clusters();
    // The flash copies are consulted only while the shared table has no id yet.
    if (h.lastUniqueId == 0) h.lastUniqueId = read_uid_files();
    // The two flags have opposite senses: the shared one is 1 when mounted, the instance's own is
    // 0 when mounted and -1 when not. Both are set before titles are recovered and taken back
    // below if that fails.
    h.mounted = 1;
    c.mounted = 0;
    // Recordings a power failure interrupted, from the last title down. A title whose
    // restoration failed is removed when the check runs again.
    bool failed = false;
    // Going downwards keeps the loop valid when an entry is removed: only titles already visited
    // move.
    for (uint32_t n = title_count(); n >= 1 && !failed; n--) {
      if (!f.entries[n - 1].recording()) continue;
      // Titles are remembered by map number, because list positions shift when an entry is
      // removed.
      const uint32_t uid = f.entries[n - 1].mapNum;  // stable across the passes
      if (std::find(failed_uids.begin(), failed_uids.end(), uid) != failed_uids.end()) {
        HDD_LOG("タイトル %u を復活できませんでした\n", n);
        remove_entry_locked(n - 1);
        // Saved at once, or a reload in a later pass would bring the removed title back.
        save_title_list_locked(kHddDevice);
        continue;
      }
      HDD_LOG("タイトル %u を録画中に瞬停が発生したので タイトルを復活\n", n);
      if (recover_title_locked(n - 1) != 0) {
        failed = true;
        failed_uids.push_back(uid);
      } else {
        HDD_LOG("タイトル %u 復活完了\n", n);
      }
    }
    if (failed) {
      h.mounted = 0;
      c.mounted = -1;
      continue;  // the whole check again
    }
    // Runs only after a pass in which no recovery failed, when the list shows which map numbers
    // are in use.
    finish_interrupted_delete();
    return 0;
  }
  return kHddNotSupported;
}

// Another instance gives up only its own mount; the shared flag belongs to instance 0, and the
// others wait on it when they mount.
void unmount_locked() {
  Context& c = ctx();
  c.mounted = -1;
  if (c.instance == 0) c.table->h.mounted = 0;
}

// Playback counts for any instance in both modes. Recording counts for this instance alone with
// own_rec_only, as mount asks, and for any instance without it, as format asks. The bit for
// instance 1 is 1 << 1 = 2.
bool any_playing_or_recording(bool own_rec_only) {
  Context& c = ctx();
  const uint32_t own = 1u << c.instance;
  return (own_rec_only ? (c.table->h.recBits & own) : c.table->h.recBits) || c.table->h.playBits;
}

}  // namespace

}  // namespace hddfs

using namespace hddfs;

// ---- Initialisation -----------------------------------------------------------------------------

namespace {

// Returns a descriptor of zero-filled memory of the given size, or -1 with nothing left open. The
// name is only a label and need not be unique.
int create_segment(const char* name, size_t size) {
  // Never opened by name: a descriptor of an unlinked segment, private to the owner, handed to
  // the other instance over the proxy.
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, off_t(size)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Sets up this process's side of the store and can be called again: once it has succeeded, further
// calls return 0 at once. After a failure the Context stays allocated with initialized false, and
// the next call reuses it. On an instance other than 0 it blocks until instance 0 hands over the
// title table.
extern "C" uint32_t DRTPF_Model_HddFs_Initialize(void) {
  if (g_ctx && g_ctx->initialized) return 0;
  if (!g_ctx) g_ctx = new (std::nothrow) Context;
  if (!g_ctx) {
    HDD_LOG("can't malloc\n");
    return kHddDevice;
  }
  Context& c = *g_ctx;
  c.instance = TunerIFProxy_OwnInstance();
  // An instance number out of range is treated as instance 0, the one that creates the table.
  if (c.instance < 0 || c.instance >= kMaxInstances) c.instance = 0;
  int fd = -1;
  if (c.instance == 0) {
    fd = create_segment("TunerIFProxyHddFsTitleSHMEM", kSharedTableMapped);
    if (fd < 0) {
      HDD_LOG("can't allocate shared memory\n");
      return kHddDevice;
    }
  } else {
    // Retries without limit until a valid descriptor arrives. Until instance 0 has initialised,
    // DRTPF_Model_HddFs_GetTitleDataSmFd has only -1 to give, so a descriptor below 0 also means
    // try again.
    for (;;) {
      fd = -1;
      uint32_t r = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_TITLE_DATA_SM_FD, 0,
                                                nullptr, &fd);
      if (r == 0 && fd >= 0) break;
      HDD_LOG("Waiting brisca 0 allocate title data shared memory ...\n");
      pmo_task_delay(1000);
    }
  }
  // MAP_SHARED lets every instance work on the same pages; a private mapping would hide changes
  // from the others.
  void* p = ::mmap(nullptr, kSharedTableMapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    HDD_LOG("%s: failed to mmap()\n", __func__);
    ::close(fd);
    return kHddDevice;
  }
  c.table = static_cast<SharedTable*>(p);
  c.tableFd = fd;
  // Only the instance that created the segment may do this: another would wipe live counts and
  // reinitialise locks that may be held.
  if (c.instance == 0) {
    // Clears just the header. The title file part needs no clearing, because a new segment is
    // zero-filled.
    std::memset(&c.table->h, 0, sizeof(SharedHeaderFields));
    c.table->h.generation = kGenUnknown;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // The mutexes sit in memory mapped by several processes; without this attribute, using them
    // across processes is undefined.
    if (pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) != 0) {
      HDD_LOG("%s: failed to pthread_mutexattr_setpshared()\n", __func__);
    }
    // Makes the lock report EOWNERDEAD when its holder has died, the case lock_robust handles; an
    // ordinary mutex would stay locked for good.
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&c.table->h.titleListLock, &a);
    pthread_mutex_init(&c.table->h.titleDataLock, &a);
    pthread_mutexattr_destroy(&a);
  }
  c.mounted = -1;
  c.simulation = kHddSimNone;
  void* staging = ::mmap(nullptr, kStagingBlocks * kBlock, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // MAP_NORESERVE, here and in the next two mappings, sets no swap space aside for large buffers
  // that may be filled only in part.
  void* rec_usr = ::mmap(nullptr, kUsrFileSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void* play_map = ::mmap(nullptr, kMapBlockMapped, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void* play_usr = ::mmap(nullptr, kUsrFileSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (staging == MAP_FAILED || rec_usr == MAP_FAILED || play_map == MAP_FAILED ||
      play_usr == MAP_FAILED) {
    HDD_LOG("can't malloc\n");
    return kHddDevice;
  }
  c.rec.staging = static_cast<uint8_t*>(staging);
  c.rec.usr = static_cast<UsrFile*>(rec_usr);
  c.play.own = static_cast<TimeMap*>(play_map);
  c.play.usr = static_cast<UsrFile*>(play_usr);
  char name[64];
  std::snprintf(name, sizeof name, "TunerIFProxyHddFsMapRecSHMEM_%d", c.instance);
  // The recording map is in a segment, not in private memory, so that its descriptor can be given
  // out by DRTPF_Model_HddFs_GetMapRecDataSmFd.
  c.recMapFd = create_segment(name, kMapBlockMapped);
  if (c.recMapFd < 0) {
    HDD_LOG("%s: failed to create shared memory\n", __func__);
    return kHddDevice;
  }
  void* m = ::mmap(nullptr, kMapBlockMapped, PROT_READ | PROT_WRITE, MAP_SHARED, c.recMapFd, 0);
  if (m == MAP_FAILED) {
    HDD_LOG("%s: failed to mmap()\n", __func__);
    ::close(c.recMapFd);
    c.recMapFd = -1;
    return kHddDevice;
  }
  c.recMap = static_cast<TimeMap*>(m);
  rec_reset(c.rec);
  play_reset(c.play);
  // The title file keeps its layout, so the version-and-title block is not a whole number of
  // sectors; the storage writes any length, so the store notes it and goes on.
  if (!g_block_noted && kVersionTitleBlock % kSector != 0) {
    HDD_LOG("構造体 _fs_ver_title_t のサイズが512byte単位でない %u\n", unsigned(kVersionTitleBlock));
  }
  g_block_noted = true;
  // Set last, so started() answers true only when the buffers, segments and locks are in place.
  c.initialized = true;
  return 0;
}

// Releases nothing: the context and its mappings stay, and a later initialise returns at once.
extern "C" uint32_t DRTPF_Model_HddFs_Finalize(void) { return 0; }

bool hddfs::started() { return g_ctx && g_ctx->initialized; }

// ---- Mount, format, invalidate ---------------------------------------------------------------

extern "C" uint32_t DRTPF_Model_HddFs_MountHdd(hddfs_notify_t connected, hddfs_notify_t detecting,
                                               int32_t* detecting_state) {
  // Mounts the storage for this instance. Instance 0 checks and repairs the store itself; the
  // others wait until it has. If this instance is already mounted and the storage is still
  // present, the call only renews the callbacks and returns 0 without another check.
  if (!started()) return kHddNotMounted;
  Context& c = ctx();
  std::lock_guard<std::mutex> g(c.lock);
  lock_list();
  lock_data();
  uint32_t r = 0;
  // Refused only while already mounted, and only for this instance's own recording or anybody's
  // playback; a recording on another instance does not block it.
  if (c.mounted == 0 && any_playing_or_recording(true)) {
    HDD_LOG("録画中 or 再生中 なので マウントできません\n");
    r = kHddBadState;
  } else {
    c.connectCb = connected;
    c.detectCb = detecting;
    DRTPF_PD_OnlineStorage_SetNotifyDetecting(detecting, detecting_state);
    const bool present = storage_connected();
    if (c.mounted == 0) {
      if (!present) {
        // Mounted before but the storage is gone now: the mount state is dropped before the error
        // is returned.
        unmount_locked();
        r = kHddNotMounted;
      }
    } else if (!present) {
      r = kHddNotMounted;
    } else if (c.instance != 0) {
      // The shared locks are given up while waiting, because instance 0 needs both to carry out
      // its mount. The process-local lock stays held.
      unlock_data();
      unlock_list();
      bool up = false;
      // At most 50 looks at the shared flag, with a pause after each miss.
      for (int i = 0; i < 50 && !up; i++) {
        up = c.table->h.mounted != 0;
        if (!up) pmo_task_delay(100);
      }
      // Taken again even when the wait failed, because the common exit below unlocks both.
      lock_list();
      lock_data();
      if (!up) {
        HDD_LOG("brisca 0 でHDDがマウントされていません\n");
        r = kHddNotMounted;
      } else {
        c.mounted = 0;
      }
    } else if (check_storage_locked() != 0) {
      // Whatever the check found, the caller gets kHddNotSupported; the cause is only in the log.
      unmount_locked();
      r = kHddNotSupported;
    }
    if (r == 0 && c.instance == 0) {
      const SharedHeader& h = c.table->h;
      HDD_LOG("録画ディレクトリ : %s\n", h.recDir);
      // The product is made in 64 bits so that large cluster counts do not overflow, and a total
      // of 0 prints as 0%. 250 free of 1000 prints 25%.
      HDD_LOG("タイトル数 : %u, 空き %u%%\n", h.titleCount,
              h.totalClusters ? unsigned(uint64_t(h.freeClusters) * 100 / h.totalClusters) : 0u);
      print_remaining(c.simulation == kHddSimFull ? 0 : h.freeClusters);
    }
  }
  unlock_data();
  unlock_list();
  return r;
}

extern "C" uint32_t DRTPF_Model_HddFs_FormatHdd(hddfs_notify_t connected, hddfs_notify_t detecting,
                                                int32_t* detecting_state) {
  if (!started()) return kHddNotMounted;
  Context& c = ctx();
  // Formatting rebuilds the shared table, so it is left to instance 0; the others are told to
  // mount afterwards.
  if (c.instance != 0) {
    HDD_LOG("brisca 0 でないので フォーマットできません\n");
    return kHddBadState;
  }
  uint32_t r = 0;
  {
    // This block ends before the other instances are called, which releases the three locks: a
    // mounting instance needs the shared ones.
    std::lock_guard<std::mutex> g(c.lock);
    lock_list();
    lock_data();
    SharedHeader& h = c.table->h;
    if (c.mounted == 0 && any_playing_or_recording(false)) {
      HDD_LOG("録画中 or 再生中 なので フォーマットできません\n");
      r = kHddBadState;
    } else {
      c.connectCb = connected;
      c.detectCb = detecting;
      DRTPF_PD_OnlineStorage_SetNotifyDetecting(detecting, detecting_state);
      // The store counts as unmounted from here on, so a format that fails midway does not leave
      // it looking usable.
      if (c.mounted == 0) unmount_locked();
      DRTPF_PD_OnlineStorageCapacity_t cap{};
      // The chain goes on only while r is 0. A GetCapacity error lands in the empty branch, which
      // simply keeps the code already assigned to r.
      if (!storage_connected()) {
        r = kHddNotMounted;
      } else if ((r = DRTPF_PD_OnlineStorage_GetCapacity(&cap)) != 0) {
      } else if (cap.unit == 0 || cap.unit > kClusterBytes || kClusterBytes % cap.unit != 0) {
        HDD_LOG("HDDの書き込みブロックサイズが不都合なサイズです %u\n", cap.unit);
        r = kHddNoSpace;
      } else {
        const uint64_t need = minimum_sectors(cap.unit);
        const uint64_t free_sectors = uint64_t(cap.avail) * cap.unit / kSector;
        if (free_sectors < need) {
          const uint64_t tenth = need * kSector * 10 / (1024 * 1024);
          HDD_LOG("HDDの空き容量が%u.%uMbyte未満のため 録画用HDDに使用不可\n",
                  unsigned(tenth / 10), unsigned(tenth % 10));
          r = kHddNoSpace;
        } else {
          std::snprintf(h.recDir, sizeof h.recDir, "%s", cap.path ? cap.path : "");
          h.totalClusters = cap.total / (kClusterBytes / cap.unit);
          flight_record_printf("HDDをフォーマット\n");
          // The old count is worked out from the header and the image before either is reset
          // below.
          clear_image(std::max(h.titleCount, count_titles(c.table->file)));
          c.table->file.version = kFsVersion;
          c.table->file.titleChecksum = kFsVersion;
          c.table->file.lastPlayedTitle = 0;
          h.freeClusters = uint32_t(free_sectors / kClusterSectors);
          h.titleCount = 0;
          // With the generation unknown and the directory removed, the save below finds no earlier
          // file and starts with title.0.bin.
          h.generation = kGenUnknown;
          if (DRTPF_PD_OnlineStorage_ChkExist("recording_data") == 0)
            DRTPF_PD_OnlineStorage_Rmdir("recording_data", nullptr);
          r = DRTPF_PD_OnlineStorage_Mkdir("recording_data", nullptr);
          if (r == 0) r = save_title_list_locked(kHddDevice);
          // Reads the new title file back through the normal mount check, which also sets both
          // mounted flags.
          if (r == 0) r = check_storage_locked();
          if (r != 0) unmount_locked();
        }
      }
    }
    unlock_data();
    unlock_list();
  }
  // Results are ignored: an instance that cannot mount now does not turn the format into a
  // failure.
  if (r == 0 && c.mounted == 0) {
    const uint32_t count = TunerIFProxyClient_GetBriscaNum();
    for (uint32_t i = 1; i < count; i++) {
      TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_MOUNT_HDD, int32_t(i), nullptr, nullptr);
    }
  }
  return r;
}

extern "C" uint32_t DRTPF_Model_HddFs_InvalidHdd(void) {
  if (!started()) return kHddNotMounted;
  Context& c = ctx();
  std::lock_guard<std::mutex> g(c.lock);
  lock_list();
  lock_data();
  // Happens before the storage is asked, so the store ends up unmounted even if nothing is
  // connected. Once the directory is gone, a mount finds no title file and fails until the storage
  // is formatted.
  unmount_locked();
  uint32_t r = 0;
  if (storage_connected()) {
    DRTPF_PD_OnlineStorage_Rmdir("recording_data", nullptr);
    HDD_LOG("HDD無効化完了\n");
  } else {
    HDD_LOG("HDDが接続されていません\n");
    r = kHddNotMounted;
  }
  unlock_data();
  unlock_list();
  return r;
}

// Returns bit 0 when the storage is lost and bit 1 when connected has a bit that recognised lacks.
// While mounted, losing bit 0 of connected is enough for the first, and the store is then
// unmounted on the spot. With connected 3 and recognised 1, 3 & ~1 is 2, so the result is 2.
extern "C" uint32_t DRTPF_Model_HddFs_CheckConnection(uint32_t connected, uint32_t recognised) {
  if (!started()) return 1;
  Context& c = ctx();
  std::lock_guard<std::mutex> g(c.lock);
  uint32_t bits = 0;
  if (connected == 0 || (c.mounted == 0 && !(connected & 1))) {
    if (c.mounted == 0) {
      lock_list();
      lock_data();
      unmount_locked();
      unlock_data();
      unlock_list();
    }
    bits |= 1;
  }
  if (connected & ~recognised) bits |= 2;
  return bits;
}

// Gives the counts last stored in the shared table without asking the storage. Either pointer may
// be null.
extern "C" uint32_t DRTPF_Model_HddFs_GetHddSize(uint32_t* total, uint32_t* free_clusters) {
  if (!started()) return kHddNotMounted;
  Context& c = ctx();
  if (total) *total = c.table->h.totalClusters;
  if (free_clusters) *free_clusters = c.simulation == kHddSimFull ? 0 : c.table->h.freeClusters;
  return 0;
}

extern "C" bool DRTPF_Model_HddFs_HaveEnoughSpace(void) {
  if (!started()) return false;
  return have_enough_space_locked();
}

extern "C" uint32_t DRTPF_Model_HddFs_GetTitleNum(void) {
  return started() ? title_count() : 0;
}

extern "C" uint32_t DRTPF_Model_HddFs_GetTitleList(uint32_t* count, uint32_t* rec_title,
                                                   TitleEntry** entries, Title2** title2) {
  // On success this returns with the list lock held, and the pointers lead into the shared table
  // itself. The caller must finish with ReleaseTitleList or ModifyTitleList; until then no
  // instance can mount, delete or format.
  if (!started()) return kHddNotMounted;
  Context& c = ctx();
  // Packet counts of the titles being recorded: our own here, the others' by request 10, asked
  // with no lock held.
  std::vector<int> others;
  {
    std::lock_guard<std::mutex> g(c.lock);
    for (int i = 0; i < kMaxInstances; i++) {
      // A recording bit whose title number is still 0 has no list entry to update yet.
      if (!(c.table->h.recBits & (1u << i)) || c.table->h.inst[i].recTitle == 0) continue;
      if (i == c.instance) {
        lock_data();
        current_packet_num_locked();
        unlock_data();
      } else {
        others.push_back(i);
      }
    }
  }
  for (int i : others) {
    TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_UPDATE_TITLE_USE_TTS_PKT_NUM, i, nullptr,
                                 nullptr);
  }
  // Taken last, after the requests to other instances are done, and deliberately not released
  // here.
  lock_list();
  if (count) *count = title_count();
  if (rec_title) *rec_title = c.table->h.inst[c.instance].recTitle;
  if (entries) *entries = c.table->file.entries;
  if (title2) *title2 = c.table->file.title2;
  return 0;
}

extern "C" uint32_t DRTPF_Model_HddFs_ReleaseTitleList(void) {
  if (!started()) return kHddNotMounted;
  unlock_list();
  return 0;
}

// The caller already holds the list lock from GetTitleList; only the data lock is taken here.
extern "C" uint32_t DRTPF_Model_HddFs_ModifyTitleListNoLock(void) {
  if (!started()) return kHddNotMounted;
  Context& c = ctx();
  if (c.mounted != 0) return kHddNotMounted;
  lock_data();
  uint32_t r = 0;
  // Done here as well because the save, which would do it, is skipped while any instance records.
  // The edits then stay in the shared table for the time being.
  recompute_checksums();
  if (c.table->h.recBits == 0) r = save_title_list_locked(kHddDevice);
  unlock_data();
  return r;
}

extern "C" uint32_t DRTPF_Model_HddFs_ModifyTitleList(void) {
  uint32_t r = DRTPF_Model_HddFs_ModifyTitleListNoLock();
  // Ends the edit begun with GetTitleList, whether or not the save succeeded, so the caller must
  // not release the list again.
  if (started()) unlock_list();
  return r;
}

// Deletes one title, numbered from 1. Everything that can refuse the request is checked before the
// shared table changes. Then the counters and title numbers are adjusted, the shortened list is
// saved, and the files go last, unless a neighbouring title still uses them.
extern "C" uint32_t DRTPF_Model_HddFs_DeleteTitle(uint32_t title) {
  if (!started()) return kHddNotMounted;
  Context& c = ctx();
  // A unique_lock, so that done can release it before it calls other instances.
  std::unique_lock<std::mutex> g(c.lock);
  lock_list();
  lock_data();
  SharedHeader& h = c.table->h;
  TitleFile& f = c.table->file;
  uint32_t r = 0;
  std::vector<int> told;
  // Other instances are told with no lock held.
  auto done = [&](uint32_t result) {
    unlock_data();
    unlock_list();
    g.unlock();
    for (int i : told) {
      TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_UPDATE_P_TITLE_NUM_PLAY, i, nullptr,
                                   nullptr);
    }
    return result;
  };
  if (title == 0 || title > title_count()) {
    HDD_LOG("不正なタイトル番号です %u\n", title);
    return done(kHddBadArg);
  }
  if (c.mounted != 0) return done(kHddNotMounted);
  const TitleEntry& e = f.entries[title - 1];
  for (int i = 0; i < kMaxInstances; i++) {
    const bool plays = (h.playBits & (1u << i)) && h.inst[i].playTitle == title;
    const bool records = (h.recBits & (1u << i)) && h.inst[i].recTitle == title;
    // The entry's own recording flag is tested besides the instance bits, so a title still marked
    // as recording is refused even when no instance claims it.
    if (plays || records || e.recording()) {
      if (records || e.recording()) {
        HDD_LOG("タイトル %u は録画中なので 削除できません\n", title);
      } else {
        HDD_LOG("タイトル %u は再生中なので 削除できません\n", title);
      }
      return done(kHddBadState);
    }
  }
  // The title's extent from its time map, before anything changes.
  std::vector<uint8_t> mbuf(kMapFileSize);
  TimeMap& m = *reinterpret_cast<TimeMap*>(mbuf.data());
  uint32_t gen = kGenUnknown;
  // An unreadable map is replaced by an all-zero one and goes through the same checks as any
  // other.
  if (probe_generation(map_path, e.mapNum, &gen) != 0 ||
      read_file(map_path(e.mapNum, gen), &m, kMapFileSize) != 0) {
    std::memset(&m, 0, kMapFileSize);
  }
  if (m.checksum != map_checksum(m)) {
    HDD_LOG("タイトル %u のMAPデータ異常 %08x, %08x\n", title, m.checksum, map_checksum(m));
    return done(kHddDevice);
  }
  uint64_t start_addr = 0, end_addr = 0;
  bool at_end = false;
  // The start lookup serves only as a check; the end address gives the amount of data to count as
  // freed.
  if (!lookup_address(m, e.ptsTitleTop, &start_addr, &at_end) ||
      !lookup_address(m, e.ptsTitleTop + e.length, &end_addr, &at_end)) {
    HDD_LOG("タイトル %u の 先頭時間 or 再生時間 が異常\n", title);
    return done(kHddDevice);
  }
  // Titles that share one recording have the same map number, and the test looks at the direct
  // neighbours in the list. While one of them still uses the files, neither files nor clusters are
  // released.
  const bool shared_before = title >= 2 && f.entries[title - 2].mapNum == e.mapNum;
  const bool shared_after = title < title_count() && f.entries[title].mapNum == e.mapNum;
  const bool remove_files = !shared_before && !shared_after;
  // Copied because e refers to a slot in the table: after remove_entry_locked it holds the
  // following title or zeros.
  const uint16_t map_num = e.mapNum;
  if (remove_files) {
    // The clusters the title's packets occupy (a title deleted whole ends at its packet count).
    const uint64_t bytes = end_addr * kPacket;
    // Rounded up, since a partly filled last cluster is freed as well: data ending one byte into
    // the third cluster frees 3.
    const uint32_t freed = uint32_t((bytes + kClusterBytes - 1) / kClusterBytes);
    // A sum above the total means the counters or the map are inconsistent, and the deletion stops
    // before anything is changed.
    if (uint64_t(h.freeClusters) + freed > h.totalClusters) {
      HDD_LOG("異常な個数のクラスタが解放された %u < (%u+%u=)%u\n", h.totalClusters,
              h.freeClusters, freed, h.freeClusters + freed);
      return done(kHddDevice);
    }
    h.freeClusters += freed;
  }
  // Every instance's title numbers above the deleted one move down.
  for (int i = 0; i < kMaxInstances; i++) {
    // When title 3 is deleted, an instance at title 5 moves to 4. Equality cannot occur, because a
    // title in use was refused above.
    if (h.inst[i].recTitle > title) h.inst[i].recTitle--;
    if (h.inst[i].playTitle > title) {
      h.inst[i].playTitle--;
      if (i == c.instance) {
        // This instance's player variable is updated directly; other instances keep theirs in
        // their own process and are told once the locks are released.
        if (c.play.titleVar) *c.play.titleVar = h.inst[i].playTitle;
      } else {
        told.push_back(i);
      }
    }
  }
  if (f.lastPlayedTitle == title) {
    // The last played title itself is gone, so the number returns to 0; a higher one moves down
    // with its title.
    f.lastPlayedTitle = 0;
  } else if (f.lastPlayedTitle > title) {
    f.lastPlayedTitle--;
  }
  remove_entry_locked(title - 1);
  if (remove_files) {
    // Must be written before the list is saved. If power fails before the save, the stored list
    // still names the map and the title survives; if it fails after, the next mount removes the
    // files. A marker that cannot be written is logged and the deletion goes on.
    if (write_file(kDeleteMarker, &map_num, 2) != 0) {
      HDD_LOG("Can't open recording_data/delTitleMapNum.bin\n");
    }
  }
  r = save_title_list_locked(kHddDevice);
  // If the save failed, files and marker stay, and the next mount decides by the list it finds on
  // the storage.
  if (r == 0 && remove_files) {
    remove_title_files(map_num);
    DRTPF_PD_OnlineStorage_Delete(kDeleteMarker, nullptr);
  }
  return done(r);
}

extern "C" uint32_t DRTPF_Model_HddFs_DivideTitle(uint32_t, uint32_t) {
  HDD_LOG("タイトル分割処理は非サポート\n");
  return kHddNotSupported;
}

extern "C" uint32_t DRTPF_Model_HddFs_GetTtsDataSectorAddrOnHdd(void) {
  HDD_LOG("本処理は非サポートです\n");
  return kHddNotSupported;
}

// The last played title number as the title file keeps it (kept in step with deletions, 0
// after a format); 0 while not mounted.
extern "C" uint32_t DRTPF_Model_HddFs_GetLastPlayTitleNum(void) {
  if (!started() || ctx().mounted != 0) return 0;
  const uint32_t n = ctx().table->file.lastPlayedTitle;
  // A number beyond the end of the list is reported as 0.
  return n <= title_count() ? n : 0;
}

extern "C" uint32_t DRTPF_Model_HddFs_GetMaxRecTime(void) { return kMaxRecMs; }

extern "C" uint32_t DRTPF_Model_HddFs_SaveUidLast(uint32_t unique_id) {
  if (!started()) return kHddBadState;
  return save_uid_last_locked(unique_id);
}

// The descriptor still belongs to the store, so the caller must not close it.
extern "C" int32_t DRTPF_Model_HddFs_GetTitleDataSmFd(void) {
  return started() ? ctx().tableFd : -1;
}

extern "C" int32_t DRTPF_Model_HddFs_GetMapRecDataSmFd(void) {
  return started() ? ctx().recMapFd : -1;
}

// ---- Debug states -----------------------------------------------------------------------------

void HddFs_SetSimulation(int32_t state) {
  if (!started()) return;
  // Read by the writes under the store's lock: set while a recording writes.
  std::lock_guard<std::mutex> g(ctx().lock);
  ctx().simulation = state;
}
void HddFs_SetFreeClusters(uint32_t free_clusters) {
  // Lasts only until refresh_free_clusters next stores the count the storage reports.
  if (started()) ctx().table->h.freeClusters = free_clusters;
}
uint32_t HddFs_FreeClusters(void) { return started() ? ctx().table->h.freeClusters : 0; }

// Undoes initialisation completely so that it can run again. Each resource is tested first,
// because a failed initialisation may have created only some of them. Storage handles are closed
// before the buffers are unmapped.
void HddFs_ResetForTests(void) {
  if (!g_ctx) return;
  Context& c = *g_ctx;
  close_play_file();
  if (c.rec.cluster >= 0) DRTPF_PD_OnlineStorage_Close(c.rec.cluster, nullptr);
  if (c.play.foreign) ::munmap(c.play.foreign, kMapBlockMapped);
  if (c.play.foreignFd >= 0) ::close(c.play.foreignFd);
  if (c.table) ::munmap(c.table, kSharedTableMapped);
  if (c.tableFd >= 0) ::close(c.tableFd);
  if (c.recMap) ::munmap(c.recMap, kMapBlockMapped);
  if (c.recMapFd >= 0) ::close(c.recMapFd);
  if (c.rec.staging) ::munmap(c.rec.staging, kStagingBlocks * kBlock);
  if (c.rec.usr) ::munmap(c.rec.usr, kUsrFileSize);
  if (c.play.own) ::munmap(c.play.own, kMapBlockMapped);
  if (c.play.usr) ::munmap(c.play.usr, kUsrFileSize);
  delete g_ctx;
  g_ctx = nullptr;
  g_block_noted = false;
}
