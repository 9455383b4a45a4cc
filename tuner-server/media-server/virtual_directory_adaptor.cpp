#include "tuner-server/media-server/virtual_directory_adaptor.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "tuner-server/media-server/dms_log.h"
#include "tuner-server/media-server/dms_peers.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

constexpr uint32_t kLogoTypePng = 5;
constexpr uint32_t kThumbnailReplaced = 0x80000005u;
// The PNG signature (8 bytes) and the IHDR chunk (4 length, 4 type, 13 data, 4 CRC).
constexpr size_t kPngHeadSize = 33;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct VirtualFile {
  std::vector<uint8_t> data;
  size_t position = 0;
};

// Held from a successful open to its close; the connection thread that opens also closes,
// but the hold is a flag under a mutex so that it never depends on that.
std::mutex g_dir_lock;
std::condition_variable g_dir_free;
bool g_dir_busy = false;
VirtualFile g_file;

std::mutex g_chunk_lock;
bool g_chunk_read = false;
std::vector<uint8_t> g_chunk;

void take_dir() {
  std::unique_lock<std::mutex> lock(g_dir_lock);
  g_dir_free.wait(lock, [] { return !g_dir_busy; });
  g_dir_busy = true;
}
void release_dir() {
  {
    std::lock_guard<std::mutex> lock(g_dir_lock);
    g_dir_busy = false;
  }
  g_dir_free.notify_one();
}

const std::vector<uint8_t>& palette_chunk() {
  std::lock_guard<std::mutex> lock(g_chunk_lock);
  if (!g_chunk_read) {
    g_chunk_read = true;
    char path[4096] = {};
    MacPD_getPLTEChunkName(path, sizeof path);
    if (path[0]) {
      std::ifstream in(path, std::ios::binary);
      g_chunk.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    DMS_LOG(2, "chunk_buf_size  = %d\n", static_cast<int>(g_chunk.size()));
  }
  return g_chunk;
}

// A number in any C base; the whole piece must be the number.
bool parse_number(const std::string& piece, unsigned long* out) {
  if (piece.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(piece.c_str(), &end, 0);
  if (errno != 0 || !end || *end != '\0' || piece[0] == '-' || piece[0] == '+') return false;
  *out = v;
  return true;
}

int wave_of(const std::string& w) {
  if (w == "tb") return 1;
  if (w == "bs") return 2;
  if (w == "cs") return 3;
  return -1;
}

bool build_epg(const VirtualDirectoryName& n, VirtualFile* f) {
  if (n.wave == 0) {
    f->data.assign({'E', 'P', 'G'});
    return true;
  }
  const dms_peers_t& p = dms_peers();
  p.epg_lock();
  std::vector<uint8_t> stream;
  if (p.epg_get_stream(static_cast<uint8_t>(n.wave), n.id, &stream) != 0) stream.clear();
  f->data = std::move(stream);
  p.epg_unlock();
  DMS_LOG(2, "offset            = %d\n", static_cast<int>(f->data.size()));
  return true;  // an empty guide is an empty file
}

bool build_logo(const VirtualDirectoryName& n, VirtualFile* f) {
  if (n.wave == 0) {
    f->data.assign({'L', 'O', 'G', 'O'});
    return true;
  }
  const dms_peers_t& p = dms_peers();
  const uint8_t* logo = nullptr;
  uint32_t size = p.logo_get(n.id, kLogoTypePng, &logo, n.wave);
  // A logo must begin with the PNG signature and its IHDR chunk, which the palette follows;
  // anything shorter or different cannot be completed (and would underflow the length).
  bool usable = size >= kPngHeadSize && logo && std::memcmp(logo, kPngSignature, 8) == 0 &&
                std::memcmp(logo + 12, "IHDR", 4) == 0 && logo[8] == 0 && logo[9] == 0 &&
                logo[10] == 0 && logo[11] == 13;
  if (usable) {
    const std::vector<uint8_t>& chunk = palette_chunk();
    f->data.clear();
    f->data.reserve(size + chunk.size());
    f->data.insert(f->data.end(), logo, logo + kPngHeadSize);
    f->data.insert(f->data.end(), chunk.begin(), chunk.end());
    f->data.insert(f->data.end(), logo + kPngHeadSize, logo + size);
  } else if (size != 0) {
    DMS_LOG(1, "logo of %u bytes is no PNG with its IHDR first\n", size);
  }
  p.logo_release(n.wave);
  return usable;
}

// The largest thumbnail served: a JPEG still of a broadcast picture is far smaller.
constexpr uint32_t kMaxThumbnailBytes = 4u * 1024 * 1024;

bool build_thumbnail(const VirtualDirectoryName& n, VirtualFile* f) {
  const dms_peers_t& p = dms_peers();
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint32_t size = 0;
    uint32_t r = p.thumbnail_size(n.uid, &size);
    if (r != 0) {
      DMS_LOG(1, "サムネイルのデータサイズ取得に失敗 ret = %d\n", static_cast<int>(r));
      continue;
    }
    // The recorder reports the size; a buffer is never sized beyond what a thumbnail can be.
    if (size > kMaxThumbnailBytes) {
      DMS_LOG(1, "thumbnail of %u bytes is above the %u-byte limit\n", size, kMaxThumbnailBytes);
      return false;
    }
    std::vector<uint8_t> buffer(size);
    uint32_t length = 0;
    r = p.thumbnail_data(n.uid, buffer.data(), &length, size);
    if (r == kThumbnailReplaced) {
      DMS_LOG(1, "サムネイルサイズ取得からデータ読み込みの間に上書きされた可能性があるので再度読み込みます\n");
      continue;
    }
    if (r != 0) {
      pmo_printf("%s [%d] %s: サムネイル読み込みに失敗  ret = %u\n", __FILE__, __LINE__, __func__,
                 r);
      return false;
    }
    buffer.resize(std::min(length, size));
    f->data = std::move(buffer);
    return true;
  }
  return false;
}

}  // namespace

int parse_filename(const char* name, VirtualDirectoryName* result) {
  if (!name || !result) return -1;
  std::vector<std::string> pieces;
  std::string cur;
  for (const char* c = name; *c; ++c) {
    if (*c == '/') {
      if (!cur.empty()) pieces.push_back(cur);
      cur.clear();
    } else {
      cur += *c;
    }
  }
  if (!cur.empty()) pieces.push_back(cur);
  if (pieces.empty()) return -1;
  VirtualDirectoryName r;
  if (pieces[0] == "epg" || pieces[0] == "logo") {
    r.kind = pieces[0] == "epg" ? 0 : 1;
    if (pieces.size() >= 2) {
      int w = wave_of(pieces[1]);
      if (w < 0) return -1;
      r.wave = w;
      if (pieces.size() >= 3) {
        unsigned long id = 0;
        if (!parse_number(pieces[2], &id) || id > 0xFFFF) return -1;
        r.id = static_cast<uint16_t>(id);
      }
    }
  } else if (pieces[0] == "thumbnail") {
    r.kind = 2;
    if (pieces.size() >= 2) {
      unsigned long uid = 0;
      if (!parse_number(pieces[1], &uid) || uid > 0xFFFFFFFFul) return -1;
      r.uid = static_cast<uint32_t>(uid);
    }
  } else {
    return -1;
  }
  *result = r;
  return 0;
}

extern "C" {

uint32_t VirtualDirectoryAdaptor_Initialize(VirtualDirectoryAdaptorTable* table) {
  DMS_LOG(1, "%s\n", __func__);
  if (!table) return 0x80000001u;
  table->IsValid = VirtualDirectory_IsValid;
  table->Open = VirtualDirectory_Open;
  table->Read = VirtualDirectory_Read;
  table->Close = [](void* handle) { VirtualDirectory_Close(handle); };
  return 0;
}

int VirtualDirectory_IsValid(const char* name) {
  VirtualDirectoryName n;
  return parse_filename(name, &n) == 0 ? 1 : 0;
}

void* VirtualDirectory_Open(const char* name) {
  DMS_LOG(3, "%s:filename = %s\n", __func__, name ? name : "(null)");
  VirtualDirectoryName n;
  int ret = parse_filename(name, &n);
  if (ret != 0) {
    DMS_LOG(1, "ret = %d\n", ret);
    return nullptr;
  }
  take_dir();
  VirtualFile f;
  bool ok = n.kind == 0 ? build_epg(n, &f) : n.kind == 1 ? build_logo(n, &f) : build_thumbnail(n, &f);
  if (!ok) {
    release_dir();
    return nullptr;
  }
  g_file = std::move(f);
  g_file.position = 0;
  return &g_file;
}

uint32_t VirtualDirectory_Read(void* handle, void* buffer, uint32_t length) {
  if (handle != &g_file || !buffer) return 0;
  size_t left = g_file.data.size() - g_file.position;
  size_t n = std::min<size_t>(left, length);
  if (n == 0) return 0;  // the end (an empty file has no buffer at all)
  std::memcpy(buffer, g_file.data.data() + g_file.position, n);
  g_file.position += n;
  return static_cast<uint32_t>(n);
}

uint32_t VirtualDirectory_Close(void* handle) {
  if (handle != &g_file) return 0;
  g_file.data.clear();
  g_file.data.shrink_to_fit();
  g_file.position = 0;
  release_dir();
  return 0;
}

}  // extern "C"

void VirtualDirectory_ResetForTest() {
  std::lock_guard<std::mutex> lock(g_chunk_lock);
  g_chunk_read = false;
  g_chunk.clear();
}
