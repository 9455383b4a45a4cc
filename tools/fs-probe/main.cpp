// fs-probe: the disc writer's file-system front end, used as the move engine uses it. Each run
// is one mount: CreateODFSInstance, GetAvailableDrives, SelectDrive of drive N, the operation,
// FinishWriting(4) and Release.
//   fs-probe drives                      {"index","name"} per drive of the list
//   fs-probe select N [--flags F]        {"select":{"result","mount_status"}},
//     {"disc":{"disc_type","disc_status","layers","udf_revision"}},
//     {"format":{"required","allowed","format_type","av_format"}}, {"size":{"total","free"}}
//   fs-probe put N LOCALDIR [--stream DIR]   copies the local tree into the disc's root:
//     directories by GetDirObject with flag 1, files by GetFileObject with flag 1 (7, stream
//     files, under DIR), written in 1 MiB calls; {"path","kind","size","result"} per node
//   fs-probe ls N                        {"path","kind","size"} per node
//   fs-probe get N PATH --out FILE       {"path","size","result"}
//   fs-probe rm N PATH                   {"removed","result"}
//   fs-probe rename N PATH NEWPATH       {"renamed","to","result"}
//   fs-probe events N --seconds T        {"event","p1","p2"} per sink event for T seconds (or
//     until the drive is removed), and
//     RemountMedium on 101, 104 and 107 as the move engine does: {"remount":{"result","mount_status"}}
//   fs-probe temp-path [DIR]             SetDVDRTempPath(DIR) when given, then GetDVDRTempPath:
//     {"temp_path":{"set","result","path"}}
//   fs-probe lock N 0|1 | eject N 0|1 | prepare N   LockDrive, LoadEjectMedium, PrepareWriting:
//     {"lock"|"eject"|"prepare":{"result"}}
// Options of the modes that select: --temp DIR (SetDVDRTempPath first), --close-type T
// (SetDiscCloseType first), --format K (FormatMedium(K) after the selection:
// {"format_medium":{"result"}}), --fixup F (FixupVolume(F) instead of FinishWriting(4):
// {"fixup":{"result"}}; none for no fix-up). With --format or --fixup every sink event is
// printed (progress as {"event":200-204,"p1","p2":percent}).
// Every run starts with the select line. --selector S (default 4) is the format selector.
// Paths are written with "/" from the root. Exit status 1 when a call returned a negative
// result, 2 for a wrong command line.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disc-writer/drive/media/medium_file_systems.h"
#include "disc-writer/drive/mmc/dev_ctrl.h"
#include "disc-writer/udf/dao/dao_fs_proxy.h"
#include "disc-writer/udf/front-end/od_file_system.h"

namespace {

// Sink events can arrive while main is printing, so line() writes under this lock.
std::mutex g_out;
// Set by check() and by main, and not reset: one failure decides the exit status, though the run
// carries on.
std::atomic<bool> g_failed{false};

// A JSON string; a text that is not UTF-8 has its bytes from 0x80 written as \u00XX.
std::string quote(const std::string& s) {
  std::wstring wide;
  const bool utf8 = odfs_front_end::PathToWide(s.c_str(), wide) || s.size() > 1023;
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || (c >= 0x80 && !utf8)) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", c);
      out += e;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Flushed line by line, so a reader on a pipe sees events as they happen.
void line(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_out);
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Passes the result through, so it can wrap a call in place. Positive results such as S_FALSE are
// no failures. Calls whose failure is expected are left unwrapped.
HRESULT check(HRESULT r) {
  if (r < 0) g_failed = true;
  return r;
}

std::string hex(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "\"0x%08X\"", v);
  return t;
}

// "/A/B" as the front end's "\A\B".
std::string disc_path(const std::string& p) {
  // A missing leading slash is added first: "A/B" and "/A/B" both become "\A\B".
  std::string out = p.empty() || p[0] != '/' ? "/" + p : p;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// The root needs its own case, or its children would come out as "//name".
std::string join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// Prints each event and remounts after the three that change the medium or the drive. It lives on
// main's stack, so main has to detach it with SetEventSink(nullptr) before it goes out of scope.
class Sink : public IQvBurningEvent {
 public:
  explicit Sink(IQvFileSystem* fs) : m_fs(fs) {}
  // Guards removed. The events mode waits on changed with this lock, while OnMoveEvent sets the
  // flag.
  std::mutex lock;
  std::condition_variable changed;
  bool removed = false;
  HRESULT QueryInterface(CFUUIDBytes, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is a constant because the object is not on the heap; a Release must not delete it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  int32_t OnMoveEvent(int32_t event, int64_t p1, int64_t p2, int32_t*) override {
    line("{\"event\":" + std::to_string(event) + ",\"p1\":" + std::to_string(p1) + ",\"p2\":" + std::to_string(p2) + "}");
    if (event == QV_EVENT_TRAY_OPENED || event == QV_EVENT_MEDIUM_EJECTED || event == QV_EVENT_DRIVE_REMOVED) {
      uint32_t status = 0;
      // Not passed through check(): a remount that fails after an ejection is printed but does not
      // change the exit status.
      const HRESULT r = m_fs->RemountMedium(&status);
      line("{\"remount\":{\"result\":" + std::to_string(r) + ",\"mount_status\":" + std::to_string(status) + "}}");
    }
    if (event == QV_EVENT_DRIVE_REMOVED) {
      // Set after the remount line is out, so the waiting main cannot end the run before that
      // line.
      std::lock_guard<std::mutex> hold(lock);
      removed = true;
      changed.notify_all();
    }
    return 0;
  }

 private:
  // Borrowed; main releases the file system after the sink is gone.
  IQvFileSystem* m_fs;
};

// Copies one directory level and calls itself for subdirectories. False means that the local
// directory could not be opened; failures of single nodes go through check() and their own result
// lines.
bool put_tree(IQvFileSystem* fs, const std::string& local, const std::string& disc, const std::string& stream) {
  DIR* d = opendir(local.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
  // The names are collected and the directory closed before any descent, so a deep tree does not
  // keep one open descriptor per level.
  closedir(d);
  // readdir gives no fixed order; sorting makes the writes and the output the same from run to
  // run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string from = local + "/" + name, to = join(disc, name);
    struct stat st {};
    // stat follows symbolic links, so a link is copied as what it points to. A node that cannot be
    // examined, such as a dangling link, is left out without a line.
    if (stat(from.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      IQvDirObject* dir = nullptr;
      const HRESULT r = check(fs->GetDirObject(disc_path(to).c_str(), 1, &dir));
      if (dir) dir->Release();
      line("{\"path\":" + quote(to) + ",\"kind\":\"dir\",\"size\":0,\"result\":" + std::to_string(r) + "}");
      // A directory refused by the disc is not entered, since its children would have no parent
      // there.
      if (r >= 0) put_tree(fs, from, to, stream);
      continue;
    }
    // Only files directly in the stream directory count. With --stream /S the file "/S/a" is
    // opened with 7, but "/S/T/b" with 1. A trailing slash, as in "/S/", matches nothing.
    const bool isStream = !stream.empty() && disc == stream;
    IQvFileObject* file = nullptr;
    HRESULT r = check(fs->GetFileObject(disc_path(to).c_str(), isStream ? 7 : 1, &file));
    uint64_t size = 0;
    if (file) {
      std::ifstream in(from, std::ios::binary);
      std::vector<char> buffer(1 << 20);
      // A file of 2.5 MiB takes writes of 1048576, 1048576 and 524288 bytes. A failed write ends
      // the loop.
      while (r >= 0 && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<uint32_t>(in.gcount());
        // A file of exactly 2 MiB still leaves the stream good after the second read; the third
        // yields nothing and must not become an empty write.
        if (!n) break;
        uint32_t written = 0;
        r = check(file->Write(reinterpret_cast<const uint8_t*>(buffer.data()), n, &written));
        // Adds what the disc side reports as written, so the printed size shows how far a failed
        // copy got.
        size += written;
      }
      file->Release();
    }
    line("{\"path\":" + quote(to) + ",\"kind\":\"file\",\"size\":" + std::to_string(size) + ",\"result\":" +
         std::to_string(r) + "}");
  }
  return true;
}

// Prints a directory's nodes sorted and depth first. The names are read and the directory object
// released before any child is opened.
void list_tree(IQvFileSystem* fs, const std::string& disc) {
  IQvDirObject* dir = nullptr;
  if (check(fs->GetDirObject(disc_path(disc).c_str(), 0, &dir)) != S_OK) return;
  std::vector<std::string> names;
  char name[1024];
  while (dir->GetNext(name, sizeof name) == S_OK) names.push_back(name);
  dir->Release();
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = join(disc, n);
    IQvDirObject* sub = nullptr;
    // The listing gives names without a kind, so each is tried as a directory first. A refusal
    // just means that it is a file, hence no check() here.
    if (fs->GetDirObject(disc_path(path).c_str(), 0, &sub) == S_OK) {
      sub->Release();
      line("{\"path\":" + quote(path) + ",\"kind\":\"dir\",\"size\":0}");
      list_tree(fs, path);
      continue;
    }
    IQvFileObject* file = nullptr;
    uint64_t size = 0;
    // Being no directory, the node has to open as a file; if not, the run fails, yet the node is
    // still listed with size 0.
    if (check(fs->GetFileObject(disc_path(path).c_str(), 0, &file)) == S_OK) {
      file->GetSize(&size);
      file->Release();
    }
    line("{\"path\":" + quote(path) + ",\"kind\":\"file\",\"size\":" + std::to_string(size) + "}");
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: fs-probe drives [--selector S]\n"
               "       fs-probe select N [--flags F] [--selector S]\n"
               "       fs-probe put N LOCALDIR [--stream DIR]\n"
               "       fs-probe ls N | get N PATH --out FILE | rm N PATH | rename N PATH NEWPATH\n"
               "       fs-probe events N --seconds T\n"
               "       fs-probe temp-path [DIR] | lock N 0|1 | eject N 0|1 | prepare N\n"
               "       (--temp DIR --close-type T --format K --fixup F|none with the modes that select)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  std::vector<std::string> args;
  uint32_t selector = 4, flags = 0;
  std::string stream, out, temp, fixup;
  int64_t format = -1, closeType = -1;
  double seconds = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    // Base 0 accepts "0x10" as 16. An option that comes last without its value falls through to
    // the test for "--" and ends in usage().
    if (a == "--selector" && more) selector = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    else if (a == "--flags" && more) flags = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    else if (a == "--stream" && more) stream = argv[++i];
    else if (a == "--out" && more) out = argv[++i];
    else if (a == "--seconds" && more) seconds = std::strtod(argv[++i], nullptr);
    else if (a == "--temp" && more) temp = argv[++i];
    else if (a == "--fixup" && more) fixup = argv[++i];
    else if (a == "--format" && more) format = std::strtol(argv[++i], nullptr, 0);
    else if (a == "--close-type" && more) closeType = std::strtol(argv[++i], nullptr, 0);
    else if (a.rfind("--", 0) == 0) return usage();
    else args.push_back(a);
  }
  // The number of positional arguments the mode takes; 99 marks an unknown mode. temp-path takes
  // what it was given, and the test below limits that to one.
  const size_t need = mode == "drives" ? 0
                      : mode == "select" || mode == "ls" || mode == "events" || mode == "prepare" ? 1
                      : mode == "put" || mode == "get" || mode == "rm" || mode == "lock" || mode == "eject" ? 2
                      : mode == "rename"                                                                    ? 3
                      : mode == "temp-path"                                                                 ? args.size()
                                                                                                            : 99;
  if (need == 99 || args.size() != need || (mode == "get" && out.empty()) || (mode == "temp-path" && need > 1))
    return usage();
  // put_tree compares this with paths that start at the root, so "S" has to become "/S".
  if (!stream.empty() && stream[0] != '/') stream = "/" + stream;

  // Comes before the file system is created, and its counterpart TerminateDriveModule comes last,
  // after the file system is released.
  if (!DevCtrl::InitializeDriveModule()) {
    line("{\"error\":\"no drive list\"}");
    return 1;
  }
  InstallLogicalVolume();
  InstallDAOFileSystem();
  void* object = nullptr;
  // If no object comes back, the tests of fs skip the whole operation; the teardown still runs and
  // the exit status is 1.
  HRESULT r = check(CreateODFSInstance(nullptr, &object));
  IQvFileSystem* fs = static_cast<IQvFileSystem*>(object);
  uint32_t count = 0;
  if (fs) check(fs->GetAvailableDrives(static_cast<uint8_t>(selector), &count));
  // Both settings are made before SelectDrive, so they are in place when the medium is mounted.
  if (fs && !temp.empty()) check(fs->SetDVDRTempPath(temp.c_str()));
  if (fs && closeType >= 0) check(fs->SetDiscCloseType(static_cast<uint8_t>(closeType)));
  // This mode and drives select no drive, so they neither print a select line nor finish a volume.
  if (fs && mode == "temp-path") {
    HRESULT set = 0;
    if (!args.empty()) set = check(fs->SetDVDRTempPath(args[0].c_str()));
    // Zeroed, so a failed query prints an empty path instead of stray bytes.
    char path[4096] = {};
    const HRESULT got = check(fs->GetDVDRTempPath(path, sizeof path, nullptr));
    line("{\"temp_path\":{\"set\":" + std::to_string(set) + ",\"result\":" + std::to_string(got) +
         ",\"path\":" + quote(path) + "}}");
  } else if (fs && mode == "drives") {
    for (uint32_t i = 0; i < count; ++i) {
      char name[128] = {};
      check(fs->GetDriveName(static_cast<uint8_t>(selector), i, name, sizeof name));
      line("{\"index\":" + std::to_string(i) + ",\"name\":" + quote(name) + "}");
    }
  } else if (fs) {
    Sink sink(fs);
    // Attached before SelectDrive, so events raised during the selection are printed too.
    if (mode == "events" || format >= 0 || !fixup.empty()) fs->SetEventSink(&sink);
    const uint32_t index = static_cast<uint32_t>(std::strtoul(args[0].c_str(), nullptr, 0));
    uint32_t status = 0;
    // A failed selection does not stop the run: the operation is still called and reports its own
    // result.
    r = check(fs->SelectDrive(static_cast<uint8_t>(selector), flags, index, nullptr, &status));
    line("{\"select\":{\"result\":" + std::to_string(r) + ",\"mount_status\":" + std::to_string(status) + "}}");
    if (format >= 0) {
      r = check(fs->FormatMedium(static_cast<uint32_t>(format)));
      line("{\"format_medium\":{\"result\":" + std::to_string(r) + "}}");
    }
    if (mode == "lock" || mode == "eject") {
      const int32_t v = static_cast<int32_t>(std::strtol(args[1].c_str(), nullptr, 0));
      r = check(mode == "lock" ? fs->LockDrive(v) : fs->LoadEjectMedium(v));
      line("{\"" + mode + "\":{\"result\":" + std::to_string(r) + "}}");
    } else if (mode == "prepare") {
      r = check(fs->PrepareWriting());
      line("{\"prepare\":{\"result\":" + std::to_string(r) + "}}");
    } else if (mode == "select") {
      // The queries of this mode are not checked: a drive without a medium may refuse them, and
      // that is a result to print. What a call leaves unfilled shows its starting value, such as
      // -1 for required.
      uint32_t type = 0, discStatus = 0, layers = 0, kind = 0, av = 0;
      uint16_t rev = 0;
      fs->GetCurrentDiscInfo(&type, &discStatus, &layers, &rev, nullptr);
      line("{\"disc\":{\"disc_type\":" + std::to_string(type) + ",\"disc_status\":" + std::to_string(discStatus) +
           ",\"layers\":" + std::to_string(layers) + ",\"udf_revision\":" + std::to_string(rev) + "}}");
      int32_t required = -1, allowed = -1;
      fs->CheckFormatStatus(&required, &allowed);
      // 4294967295 in the output, and 65535 for av_format, mean that the query did not answer
      // S_OK. They cannot be confused with the starting 0.
      if (fs->GetFormatType(&kind) != S_OK) kind = 0xFFFFFFFFu;
      if (fs->GetAVFormatType(&av) != S_OK) av = 0xFFFF;
      line("{\"format\":{\"required\":" + std::to_string(required) + ",\"allowed\":" + std::to_string(allowed) +
           ",\"format_type\":" + std::to_string(kind) + ",\"av_format\":" + std::to_string(av) + "}}");
      uint64_t total = 0, free = 0;
      fs->GetTotalSize(&total);
      fs->GetFreeSize(&free);
      line("{\"size\":{\"total\":" + std::to_string(total) + ",\"free\":" + std::to_string(free) + "}}");
    } else if (mode == "put") {
      if (!put_tree(fs, args[1], "/", stream)) {
        // put_tree gives false when LOCALDIR itself cannot be opened, which no check() has
        // recorded, so the failure is set by hand.
        line("{\"error\":" + quote("cannot read " + args[1]) + "}");
        g_failed = true;
      }
    } else if (mode == "ls") {
      list_tree(fs, "/");
    } else if (mode == "get") {
      IQvFileObject* file = nullptr;
      r = check(fs->GetFileObject(disc_path(args[1]).c_str(), 0, &file));
      uint64_t size = 0;
      if (file) {
        file->GetSize(&size);
        std::vector<uint8_t> data(size);
        uint32_t read = 0;
        r = check(file->Read(data.data(), static_cast<uint32_t>(size), &read));
        file->Release();
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), read);
        // The printed size is what was read, not what GetSize announced, so a short read shows.
        size = read;
      }
      line("{\"path\":" + quote(args[1]) + ",\"size\":" + std::to_string(size) + ",\"result\":" + std::to_string(r) + "}");
    } else if (mode == "rm") {
      r = check(fs->Remove(disc_path(args[1]).c_str()));
      line("{\"removed\":" + quote(args[1]) + ",\"result\":" + std::to_string(r) + "}");
    } else if (mode == "rename") {
      r = check(fs->Rename(disc_path(args[1]).c_str(), disc_path(args[2]).c_str()));
      line("{\"renamed\":" + quote(args[1]) + ",\"to\":" + quote(args[2]) + ",\"result\":" + std::to_string(r) + "}");
    } else if (mode == "events") {
      std::unique_lock<std::mutex> hold(sink.lock);
      // The condition is tested before waiting, so a removal reported during SelectDrive is not
      // missed. Without --seconds the time is 0 and the wait ends at once.
      sink.changed.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return sink.removed; });
    }
    // Three cases: no --fixup leads to FinishWriting(4), a number to FixupVolume alone, and "none"
    // to neither, which leaves the volume without a closing step.
    if (!fixup.empty() && fixup != "none") {
      r = check(fs->FixupVolume(static_cast<uint32_t>(std::strtoul(fixup.c_str(), nullptr, 0))));
      line("{\"fixup\":{\"result\":" + std::to_string(r) + "}}");
    }
    const HRESULT f = fixup.empty() ? fs->FinishWriting(4) : S_OK;
    // FinishWriting without a mounted medium answers unexpected; that is no failure of the run.
    if (f < 0 && f != E_UNEXPECTED) {
      // Printed on failure only; a successful finish leaves no line.
      line("{\"finish\":" + hex(static_cast<uint32_t>(f)) + "}");
      g_failed = true;
    }
    // The sink is destroyed at the end of this block while fs lives on, so fs must not keep a
    // pointer to it.
    fs->SetEventSink(nullptr);
  }
  if (fs) fs->Release();
  SetMediumFileSystemPeers(nullptr);
  DevCtrl::TerminateDriveModule();
  return g_failed ? 1 : 0;
}
