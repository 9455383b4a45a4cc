#include "platform/tuner-device/title_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "platform/broadcast/civil_date.h"
#include "platform/foundation/paths.h"

namespace quarn::tuner_device {
namespace {

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->insert(out->end(), buf, buf + n);
  }
  ::close(fd);
  return true;
}

}  // namespace

bool TitleStore::open(const std::string& dir) {
  if (dir.empty() || !paths::make_dirs(dir, 0700)) return false;
  std::map<uint32_t, std::unique_ptr<KQ730_ContentInfo_t>> titles;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const char* name = e->d_name;
      char* end = nullptr;
      errno = 0;
      const unsigned long id = std::strtoul(name, &end, 10);
      if (end == name || std::strcmp(end, ".rec") != 0 || errno || id == 0 || id > UINT32_MAX) continue;
      std::vector<uint8_t> bytes;
      if (!read_file(paths::join(dir, name), &bytes) || bytes.size() != sizeof(KQ730_ContentInfo_t))
        continue;
      auto rec = std::make_unique<KQ730_ContentInfo_t>();
      std::memcpy(rec.get(), bytes.data(), sizeof *rec);
      rec->uniqueId = uint32_t(id);
      titles[uint32_t(id)] = std::move(rec);
    }
    ::closedir(d);
  }
  dir_ = dir;
  titles_ = std::move(titles);
  return true;
}

const KQ730_ContentInfo_t* TitleStore::find(uint32_t id) const {
  auto it = titles_.find(id);
  return it == titles_.end() ? nullptr : it->second.get();
}

std::string TitleStore::record_path(uint32_t id) const { return paths::join(dir_, std::to_string(id) + ".rec"); }
std::string TitleStore::stream_path(uint32_t id) const { return paths::join(dir_, std::to_string(id) + ".ts"); }
std::string TitleStore::thumbnail_path(uint32_t id) const {
  return paths::join(dir_, std::to_string(id) + ".thumb");
}

bool TitleStore::put(const KQ730_ContentInfo_t& rec) {
  if (!is_open() || rec.uniqueId == 0) return false;
  if (!quarn::paths::write_file_atomically(record_path(rec.uniqueId), &rec, sizeof rec)) return false;
  auto& slot = titles_[rec.uniqueId];
  if (!slot) slot = std::make_unique<KQ730_ContentInfo_t>();
  *slot = rec;
  return true;
}

bool TitleStore::remove(uint32_t id) {
  if (!titles_.erase(id)) return false;
  ::unlink(record_path(id).c_str());
  ::unlink(stream_path(id).c_str());
  ::unlink(thumbnail_path(id).c_str());
  return true;
}

std::vector<uint32_t> TitleStore::ids() const {
  std::vector<uint32_t> v;
  for (const auto& [id, rec] : titles_) v.push_back(id);
  return v;
}

uint32_t TitleStore::next_free_id() const {
  if (titles_.empty()) return 1;
  const uint32_t top = titles_.rbegin()->first;
  if (top < UINT32_MAX) return top + 1;
  uint32_t id = 1;
  for (size_t tries = 0; tries <= titles_.size(); ++tries, ++id)
    if (!titles_.count(id)) return id;
  return 0;
}

bool TitleStore::write_thumbnail(uint32_t id, const uint8_t* data, uint32_t length) {
  if (!contains(id)) return false;
  return quarn::paths::write_file_atomically(thumbnail_path(id), data, length);
}

std::vector<uint8_t> TitleStore::read_thumbnail(uint32_t id) const {
  std::vector<uint8_t> v;
  if (contains(id)) read_file(thumbnail_path(id), &v);
  return v;
}

KQ730_RecDateInfo_t TitleStore::date_of(const KQ730_ContentInfo_t& rec) {
  constexpr int64_t kJst = 9 * 3600;
  const quarn::broadcast::CivilDate c = quarn::broadcast::split_seconds(rec.startTime + kJst).date;
  return KQ730_RecDateInfo_t{uint32_t(c.year), c.month, c.day};
}

bool TitleStore::date_matches(const KQ730_RecDateInfo_t& date, const KQ730_RecDateInfo_t& q) {
  return (q.year == 0 || q.year == date.year) && (q.month == 0 || q.month == date.month) &&
         (q.day == 0 || q.day == date.day);
}

std::vector<KQ730_RecDateInfo_t> TitleStore::dates() const {
  std::vector<KQ730_RecDateInfo_t> v;
  for (const auto& [id, rec] : titles_) {
    const KQ730_RecDateInfo_t d = date_of(*rec);
    if (std::none_of(v.begin(), v.end(), [&](const KQ730_RecDateInfo_t& x) {
          return x.year == d.year && x.month == d.month && x.day == d.day;
        }))
      v.push_back(d);
  }
  std::sort(v.begin(), v.end(), [](const KQ730_RecDateInfo_t& a, const KQ730_RecDateInfo_t& b) {
    return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
  });
  return v;
}

}  // namespace quarn::tuner_device
