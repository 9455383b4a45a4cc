// The device library's database of recorded titles: one record file, one stream file and an
// optional thumbnail per title, all named by the title's unique id below the save path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/records/driver_records.h"

namespace quarn::tuner_device {

class TitleStore {
 public:
  // Uses dir (created 0700 when missing) and loads the titles found there.
  bool open(const std::string& dir);
  const std::string& dir() const { return dir_; }
  bool is_open() const { return !dir_.empty(); }

  bool contains(uint32_t id) const { return titles_.count(id) != 0; }
  const KQ730_ContentInfo_t* find(uint32_t id) const;
  // Stores (adds or replaces) a record; false when its file cannot be written.
  bool put(const KQ730_ContentInfo_t& rec);
  bool remove(uint32_t id);
  std::vector<uint32_t> ids() const;

  // The smallest free id above every id in use; when the top of the range is taken, the first
  // free one from 1, found within size()+1 tries. 0 when every id is taken.
  uint32_t next_free_id() const;

  std::string stream_path(uint32_t id) const;
  std::string thumbnail_path(uint32_t id) const;
  bool write_thumbnail(uint32_t id, const uint8_t* data, uint32_t length);
  // The thumbnail's bytes; empty when the title has none.
  std::vector<uint8_t> read_thumbnail(uint32_t id) const;

  // Recording date of a record (Japan time, UTC+9) as year, month, day.
  static KQ730_RecDateInfo_t date_of(const KQ730_ContentInfo_t& rec);
  // Every word of the query that is not 0 must match the date.
  static bool date_matches(const KQ730_RecDateInfo_t& date, const KQ730_RecDateInfo_t& query);
  std::vector<KQ730_RecDateInfo_t> dates() const;

 private:
  std::string record_path(uint32_t id) const;
  std::string dir_;
  std::map<uint32_t, std::unique_ptr<KQ730_ContentInfo_t>> titles_;
};

}  // namespace quarn::tuner_device
