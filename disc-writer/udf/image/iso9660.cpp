/*
 * Writes the ISO 9660 view of the tree in two passes. The layout pass gives the nodes their short
 * names and creates a block for each directory and for the two path tables, sized from the records
 * to come. The fill pass writes the records and needs final block addresses, both for the
 * directories and for the file data they point to. Both passes take the records from plan and
 * their offsets from walk_records, so a change in one of these affects the reserved size and the
 * written bytes together. Names live in the nodes between the passes, and the volume descriptor is
 * filled separately from the same blocks.
 */
#include "disc-writer/udf/image/iso9660.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/virtual_tree.h"

namespace {
constexpr unsigned kSector = 2048;
// The root has depth 0, so 7 allows the eight directory levels of ISO 9660.
constexpr unsigned kMaxDepth = 7;

// Stores the value twice, little-endian and then big-endian: 2048 becomes 00 08 08 00. both32 does
// the same with four bytes each.
void both16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
void le32(unsigned char* p, unsigned v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void be32(unsigned char* p, unsigned v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
void both32(unsigned char* p, unsigned v) {
  le32(p, v);
  be32(p + 4, v);
}
bool d_char(unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
// Lower case becomes upper case, and whatever else is no d-character becomes an underscore, dots
// and spaces included: "My file" gives "MY_FILE".
char map_char(wchar_t c) {
  const unsigned u = static_cast<unsigned>(c);
  if (u < 0x80 && d_char(u)) return static_cast<char>(u);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 'a' + 'A');
  return '_';
}

// A record of a directory: its node, identifier (";1" not included) and its file sections.
struct Record {
  CVirtualNode* node;
  std::string id;
  unsigned sections;
};

// Must agree with what iso9660_set_dir_record writes for a system use of 6 bytes. Files count two
// more for ";1". "README.TXT" has 12 with it, plus a pad byte as 12 is even: 33 + 12 + 1 + 6 = 52.
unsigned record_size(const Record& r) {
  const unsigned n = static_cast<unsigned>(r.id.size()) + (r.node->IsDirectory() ? 0 : 2);
  return 33 + n + (n % 2 == 0 ? 1 : 0) + 6;
}

// Identifier order of ECMA-119 9.3: the name part, then the extension, each padded with
// spaces (which sort below every d-character, so a prefix comes first).
bool id_less(const Record& a, const Record& b) {
  auto split = [](const std::string& s, std::string* base, std::string* ext) {
    const size_t dot = s.find('.');
    *base = dot == std::string::npos ? s : s.substr(0, dot);
    *ext = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  };
  std::string ab, ae, bb, be;
  split(a.id, &ab, &ae);
  split(b.id, &bb, &be);
  if (ab != bb) return ab < bb;
  return ae < be;
}

unsigned long long file_bytes_now(CVirtualFile* file) {
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned mask = 0xFFFFFFFFu;
  // A file whose attributes cannot be read counts as empty, and plan then still reserves one
  // record for it.
  if (file->GetAttributes(a, mask) != ODFS_SUCCESS) return 0;
  return a.qInformationLength;
}

// The file's sections: at most ISO9660_MAX_SECTION bytes each, inside one data block.
struct Section {
  unsigned extent;
  unsigned length;
};
// Reads the addresses of the file's data blocks, so the result is valid only once these are final.
// Several blocks, as after a split around the metadata mirror, give at least one section each.
std::vector<Section> sections_of(CVirtualFile* file) {
  std::vector<Section> out;
  ODFS::CMyList<CSectorBlock*>& blocks = file->GetDataSectorBlocks();
  for (ODFS::POSITION p = blocks.GetHeadPosition(); p; p = blocks.GetNext(p)) {
    CSectorBlock* b = blocks.GetAt(p);
    if (b->GetType() != SBT_FILE_DATA) continue;
    const unsigned at = b->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME);
    unsigned long long left = static_cast<CFileSectorBlock*>(b)->GetBytes();
    unsigned long long offset = 0;
    // The body runs once even for a block of no bytes, which then still gets a section. The
    // division by the sector size is exact only if ISO9660_MAX_SECTION is a whole number of
    // sectors.
    do {
      const unsigned piece = static_cast<unsigned>(std::min<unsigned long long>(left, ISO9660_MAX_SECTION));
      out.push_back({static_cast<unsigned>(at + offset / kSector), piece});
      offset += piece;
      left -= piece;
    } while (left);
  }
  // A file without data still needs one record, here with extent 0 and length 0.
  if (out.empty()) out.push_back({0, 0});
  return out;
}

// The children of a directory in identifier order, with the room each takes; at layout time
// (placed false) a file's sections follow from its present size.
std::vector<Record> plan(CVirtualDir* dir, bool placed) {
  std::vector<Record> records;
  for (ODFS::POSITION p = dir->GetHeadPosition(); p;) {
    CVirtualNode* child = dir->GetNext(p);
    unsigned sections = 1;
    if (!child->IsDirectory()) {
      CVirtualFile* file = static_cast<CVirtualFile*>(child);
      if (placed) {
        sections = static_cast<unsigned>(sections_of(file).size());
      } else {
        const unsigned long long size = file_bytes_now(file);
        // An empty file still counts as one section; two and a half times the maximum counts as
        // three.
        sections = static_cast<unsigned>(std::max<unsigned long long>(1, (size + ISO9660_MAX_SECTION - 1) / ISO9660_MAX_SECTION));
      }
    }
    records.push_back({child, child->m_isoName, sections});
  }
  // Stable, so that equal identifiers stay in tree order and both passes see the same sequence.
  std::stable_sort(records.begin(), records.end(), id_less);
  return records;
}

// Offsets of the records after "." and ".." (80 bytes): a record that would reach the end of
// its sector starts the next one. Returns the end.
template <class F>
unsigned walk_records(const std::vector<Record>& records, F&& each) {
  // The two leading records have a one-byte identifier and 6 bytes of system use: 33 + 1 + 6 = 40
  // each.
  unsigned offset = 80;
  for (const Record& r : records) {
    const unsigned size = record_size(r);
    for (unsigned i = 0; i < r.sections; ++i) {
      const unsigned next = (offset / kSector + 1) * kSector;
      // The comparison also moves a record that would end exactly at the sector's end: 48 bytes at
      // offset 2000 reach 2048 and therefore go to 2048. Sizing and writing share this rule, so it
      // cannot be changed for one alone.
      if (offset % kSector != 0 && offset + size >= next) offset = next;
      each(r, i, offset);
      offset += size;
    }
  }
  return offset;
}

// Directories by path-table order: level by level, each level by parent number and identifier.
std::vector<CVirtualDir*> path_order(CVirtualDir* root) {
  std::vector<CVirtualDir*> order{root};
  for (size_t i = 0; i < order.size(); ++i) {
    std::vector<Record> subdirs;
    for (const Record& r : plan(order[i], false))
      if (r.node->IsDirectory()) subdirs.push_back(r);
    for (const Record& r : subdirs) order.push_back(static_cast<CVirtualDir*>(r.node));
  }
  return order;
}

unsigned abs_of(CSectorBlock* b) { return b->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME); }
// A directory's recorded length is in whole sectors, not the bytes its records fill.
unsigned extent_size(CVirtualDir* dir) { return dir->m_pISODirectoryBlock->GetContentCount() * kSector; }

ODFS_ERROR fail(const char* text, ODFS_ERROR err = ODFS_E_INVALID_FORMAT) {
  CDebugLog::DebugLog(1, "%s", text);
  return err;
}
}  // namespace

// Packs the seven date bytes into an integer with the years since 1900 in the lowest byte. Copying
// the first 7 bytes out of it gives them in record order on a little-endian machine. The time is
// UTC, so the last byte, the zone offset, is 0.
unsigned long long iso9660_gettime(time_t t) {
  struct tm u {};
  gmtime_r(&t, &u);
  const unsigned char b[7] = {static_cast<unsigned char>(u.tm_year), static_cast<unsigned char>(u.tm_mon + 1),
                              static_cast<unsigned char>(u.tm_mday), static_cast<unsigned char>(u.tm_hour),
                              static_cast<unsigned char>(u.tm_min),  static_cast<unsigned char>(u.tm_sec), 0};
  unsigned long long v = 0;
  for (int i = 6; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

unsigned long long iso9660_nowtime() {
  return iso9660_gettime(std::chrono::system_clock::to_time_t(tolva::wall_now()));
}

iso9660_timestamp iso9660_from_odfs(const ODFS_FILESYSTEM_TIMESTAMP& t) {
  int zone = t.wTypeAndTimezone & 0xFFF;
  // The zone is a signed 12-bit number of minutes: 0xFC4 is 4036 - 4096 = -60. The value -2047
  // means that no zone is given and is taken as UTC.
  if (zone & 0x800) zone -= 0x1000;
  if (zone == -2047) zone = 0;
  iso9660_timestamp out;
  out.years = static_cast<uint8_t>(t.sYear - 1900);
  out.month = t.byMonth;
  out.day = t.byDay;
  out.hour = t.byHour;
  out.minute = t.byMinute;
  out.second = t.bySecond;
  // ISO 9660 counts the offset in quarter hours, so -60 minutes become -4.
  out.offset = static_cast<int8_t>(zone / 15);
  return out;
}

// Cuts a name down to 8.3. The last dot of a file name separates the extension and earlier ones
// become underscores, so "archive.tar.gz" gives "ARCHIVE_.GZ". A file keeps its dot without an
// extension, "README" becoming "README."; a directory is cut to 8 characters and has no dot.
std::string iso9660_to_level1_string(const std::wstring& name, bool isDirectory) {
  std::wstring base = name, ext;
  if (!isDirectory) {
    const size_t dot = name.rfind(L'.');
    base = dot == std::wstring::npos ? name : name.substr(0, dot);
    ext = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
  }
  std::string b, e;
  for (wchar_t c : base) b.push_back(map_char(c));
  for (wchar_t c : ext) e.push_back(map_char(c));
  b.resize(std::min<size_t>(b.size(), 8));
  e.resize(std::min<size_t>(e.size(), 3));
  return isDirectory ? b : b + "." + e;
}

// Puts "_k" at the end of the base name and keeps the extension. A base long enough loses its tail
// to the suffix: "README.TXT" with k = 0 gives "READ_0.TXT", and "REPORT01.TXT" with 12 gives
// "REPOR_12.TXT". A shorter one is extended, "A" becoming "A_0".
std::string iso9660_collision_name(const std::string& name, bool isDirectory, unsigned k) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%u", k);
  const size_t dot = isDirectory ? std::string::npos : name.find('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string rest = dot == std::string::npos ? std::string() : name.substr(dot);
  const size_t n = std::strlen(suffix);
  if (base.size() >= n) base.replace(base.size() - n, n, suffix);
  else base = (base + suffix).substr(0, 8);
  return base + rest;
}

unsigned iso9660_set_dir_record(unsigned char* r, unsigned nameLength, const char* name, unsigned extent,
                                unsigned dataLength, unsigned char flags, const iso9660_timestamp& date,
                                unsigned systemUseLength, const unsigned char* systemUse) {
  if (!r) return 0;
  // The pad byte follows an even identifier length, because the fixed part of 33 bytes is odd. The
  // system use after it then starts at an even offset.
  const unsigned padded = nameLength + (nameLength % 2 == 0 ? 1 : 0);
  const unsigned length = 33 + padded + systemUseLength;
  // Clears the whole record first, so the fields not set below and the pad byte are zero. The
  // buffer needs room for all of length, system use included.
  std::memset(r, 0, length);
  r[0] = static_cast<unsigned char>(length);
  both32(r + 2, extent);
  both32(r + 10, dataLength);
  std::memcpy(r + 18, &date, 7);
  r[25] = flags;
  both16(r + 28, 1);
  r[32] = static_cast<unsigned char>(nameLength);
  std::memcpy(r + 33, name, nameLength);
  if (systemUse) std::memcpy(r + 33 + padded, systemUse, systemUseLength);
  return length;
}

// Writes the little-endian form, used as it is for the L table. The pad byte follows an odd name
// length here, as the fixed part has 8 bytes.
unsigned iso9660_set_pathtable_record(unsigned char* r, unsigned nameLength, unsigned extent, unsigned parentNumber,
                                      const char* name) {
  if (!r) return 0;
  const unsigned length = 8 + nameLength + (nameLength % 2);
  std::memset(r, 0, length);
  r[0] = static_cast<unsigned char>(nameLength);
  le32(r + 2, extent);
  r[6] = static_cast<unsigned char>(parentNumber);
  r[7] = static_cast<unsigned char>(parentNumber >> 8);
  std::memcpy(r + 8, name, nameLength);
  return length;
}

void iso9660_set_primary_volume_desc(unsigned char* d, const std::string& volumeIdentifier, unsigned rootExtent,
                                     unsigned rootSize, unsigned volumeSpaceSize, unsigned pathTableSize,
                                     unsigned lPathTable, unsigned mPathTable) {
  // Clears two sectors, the descriptor and the terminator behind it, so the caller's buffer must
  // hold both. Fields left out below, such as the optional path tables, stay zero.
  std::memset(d, 0, 2 * kSector);
  d[0] = 1;
  std::memcpy(d + 1, "CD001", 5);
  d[6] = 1;
  std::memset(d + 8, ' ', 32);
  std::memset(d + 40, ' ', 32);
  // At most 32 bytes are taken; a shorter identifier keeps the spaces set just before.
  std::memcpy(d + 40, volumeIdentifier.data(), std::min<size_t>(32, volumeIdentifier.size()));
  both32(d + 80, volumeSpaceSize);
  both16(d + 120, 1);
  both16(d + 124, 1);
  both16(d + 128, kSector);
  both32(d + 132, pathTableSize);
  le32(d + 140, lPathTable);
  be32(d + 148, mPathTable);
  const unsigned long long now = iso9660_nowtime();
  iso9660_timestamp date;
  std::memcpy(&date, &now, 7);
  const char zero = 0;
  // The root's record has a fixed place of 34 bytes in the descriptor: 33 and a one-byte
  // identifier. System use has no room here, unlike in the directories.
  iso9660_set_dir_record(d + 156, 1, &zero, rootExtent, rootSize, 2, date, 0, nullptr);
  const time_t t = std::chrono::system_clock::to_time_t(tolva::wall_now());
  struct tm u {};
  gmtime_r(&t, &u);
  char digits[32];
  // Fourteen digits down to the second and two for the hundredths fill the 16 characters of a
  // volume date. The byte after them stays zero, which stands for UTC.
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                u.tm_hour, u.tm_min, u.tm_sec);
  std::memset(d + 190, ' ', 128);
  std::memcpy(d + 190, digits, 16);
  // Blanks the text fields between the volume set identifier and the dates: 318 + 495 = 813, where
  // the first date begins.
  std::memset(d + 318, ' ', 495);
  std::memcpy(d + 813, digits, 16);
  std::memcpy(d + 830, digits, 16);
  // Sixteen "0" digits with a zero offset byte mark a date as not specified.
  std::memset(d + 847, '0', 16);
  std::memset(d + 864, '0', 16);
  d[881] = 1;
  unsigned char* term = d + kSector;
  term[0] = 255;
  std::memcpy(term + 1, "CD001", 5);
  term[6] = 1;
}

// Names the children of a directory and reserves its sectors, then does the same for the
// subdirectories. The directory's block joins the area before the recursion, so a parent lies
// ahead of its children. Blocks start out with address 0 and are placed when the path tables have
// been added.
ODFS_ERROR AddSectorsToISO9660BridgeRecursive(CSectorBlockContainer* area, CVirtualDir* dir, unsigned depth,
                                              unsigned formatType) {
  static const char kNoMemory[] = "No memory in CImageFormatter::AddSectorsToISO9660BridgeRecursive()!!";
  if (depth > kMaxDepth)
    return fail("ISO9600 Dir Depth Overflow in CImageFormatter::AddSectorsToISO9660BridgeRecursive()!!",
                ODFS_E_ISO9660_DEPTH);
  ODFS_ERROR err = ODFS_SUCCESS;
  CInMemSectorBlock* block = new (std::nothrow) CInMemSectorBlock(SBT_ISO9660_DIRECTORY, area, 0, kSector, 1, 1, 1, err);
  if (!block) return fail(kNoMemory, ODFS_E_NO_MEMORY);
  block->AddRef();
  dir->m_pISODirectoryBlock.Attach(block);
  if (err || !area->AddChild(block)) return fail(kNoMemory, ODFS_E_NO_MEMORY);
  // Names in tree order: a name a sibling took gets the collision suffixes until it is free.
  std::vector<std::string> taken;
  for (ODFS::POSITION p = dir->GetHeadPosition(); p;) {
    CVirtualNode* child = dir->GetNext(p);
    const std::string plain = iso9660_to_level1_string(child->GetName(), child->IsDirectory());
    std::string name = plain;
    // The suffix is applied to the plain name on each try, so suffixes do not pile up. Names are
    // unique within one directory only.
    for (unsigned k = 0; std::find(taken.begin(), taken.end(), name) != taken.end(); ++k)
      name = iso9660_collision_name(plain, child->IsDirectory(), k);
    taken.push_back(name);
    child->m_isoName = name;
  }
  // All names must be set by now, because plan sorts by them and record sizes depend on their
  // lengths.
  const std::vector<Record> records = plan(dir, false);
  // The callback is empty, as only the end offset matters here.
  const unsigned end = walk_records(records, [](const Record&, unsigned, unsigned) {});
  for (const Record& r : records)
    if (r.node->IsDirectory()) {
      err = AddSectorsToISO9660BridgeRecursive(area, static_cast<CVirtualDir*>(r.node), depth + 1, formatType);
      if (err) return err;
    }
  // Rounded up to whole sectors: an empty directory ends at 80 and takes 2048 bytes, one that ends
  // at 2100 takes 4096.
  return block->SetContentSize((end + kSector - 1) / kSector * kSector);
}

ODFS_ERROR AddPathTableToISO9660Bridge(CSectorBlockContainer* area, CVirtualDir* root, unsigned* pathTableSize) {
  unsigned size = 0;
  for (CVirtualDir* d : path_order(root)) {
    const unsigned n = d == root ? 1 : static_cast<unsigned>(d->m_isoName.size());
    // Must match the length iso9660_set_pathtable_record returns. The root counts as one byte and
    // takes 10, a directory named "DOCS" takes 12, so a tree with just these two has a table of 22
    // bytes.
    size += 8 + n + (n % 2);
  }
  *pathTableSize = size;
  ODFS_ERROR e1 = ODFS_SUCCESS, e2 = ODFS_SUCCESS;
  const unsigned sectors = (size + kSector - 1) / kSector;
  CInMemSectorBlock* l = new (std::nothrow) CInMemSectorBlock(SBT_ISO9660_PATH_TABLE_L, area, 0, size, sectors, 1, 1, e1);
  CInMemSectorBlock* m = new (std::nothrow) CInMemSectorBlock(SBT_ISO9660_PATH_TABLE_M, area, 0, size, sectors, 1, 1, e2);
  CAutoRefPtr<CInMemSectorBlock> hl, hm;
  if (l) l->AddRef(), hl.Attach(l);
  if (m) m->AddRef(), hm.Attach(m);
  if (!l || !m || e1 || e2 || !area->AddChild(l) || !area->AddChild(m))
    return fail("No memory in CImageFormatter::AddPathTableToISO9660Bridge()!!", ODFS_E_NO_MEMORY);
  // Comes after the directories have their final sizes and both tables have joined, so that one
  // pass covers all blocks of the area.
  return area->ReplaceChildrenAndResize();
}

namespace {
// Writes the records of one directory and goes on to its subdirectories. The root is passed as its
// own parent, so its ".." points back to itself.
ODFS_ERROR fill_dir(CVirtualDir* dir, CVirtualDir* parent, unsigned depth) {
  if (!dir->m_pISODirectoryBlock)
    return fail("Invalid Format in CImageFormatter::FillISO9660DirRecordsRecursive()(1)!!");
  if (depth > kMaxDepth)
    return fail("ISO9660 Dir Depth Overflow in CImageFormatter::FillISO9660DirRecordsRecursive()!!",
                ODFS_E_ISO9660_DEPTH);
  if (!parent->m_pISODirectoryBlock)
    return fail("Invalid Format in CImageFormatter::FillISO9660DirRecordsRecursive()(2)!!");
  CInMemSectorBlock* block = static_cast<CInMemSectorBlock*>(dir->m_pISODirectoryBlock.get());
  unsigned char* s = block->GetData();
  const unsigned room = block->GetContentCount() * kSector;
  // Records do not cross sectors, so gaps can remain at the end of a sector. They have to be zero,
  // since a zero length byte tells a reader that the sector holds no further record.
  std::memset(s, 0, room);
  const unsigned char systemUse[6] = {};
  const char dot = 0, dotdot = 1;
  iso9660_set_dir_record(s, 1, &dot, abs_of(block), extent_size(dir), 2, iso9660_from_odfs(dir->GetCreationTime()), 6,
                         systemUse);
  iso9660_set_dir_record(s + 40, 1, &dotdot, abs_of(parent->m_pISODirectoryBlock), extent_size(parent), 2,
                         iso9660_from_odfs(parent->GetCreationTime()), 6, systemUse);
  const std::vector<Record> records = plan(dir, true);
  ODFS_ERROR err = ODFS_SUCCESS;
  std::vector<Section> sections;
  const unsigned end = walk_records(records, [&](const Record& r, unsigned i, unsigned offset) {
    // The room was reserved from the file sizes at layout time. A file that has grown or was split
    // into more blocks can need more records than planned, and this check turns that into an error
    // before anything is written past the block. The walk cannot be stopped from here, so after an
    // error the remaining calls return at once.
    if (err || offset + record_size(r) > room) {
      if (!err) err = fail("Invalid Format in CImageFormatter::FillISO9660DirRecordsRecursive()(4)!!");
      return;
    }
    if (r.node->IsDirectory()) {
      CVirtualDir* child = static_cast<CVirtualDir*>(r.node);
      if (!child->m_pISODirectoryBlock) {
        err = fail("Invalid Format in CImageFormatter::FillISO9660DirRecordsRecursive()(3)!!");
        return;
      }
      iso9660_set_dir_record(s + offset, static_cast<unsigned>(r.id.size()), r.id.data(),
                             abs_of(child->m_pISODirectoryBlock), extent_size(child), 2,
                             iso9660_from_odfs(child->GetCreationTime()), 6, systemUse);
      return;
    }
    CVirtualFile* file = static_cast<CVirtualFile*>(r.node);
    // The records of one file follow each other, so its sections are fetched with the first and
    // reused for the rest.
    if (i == 0) sections = sections_of(file);
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    unsigned mask = 0xFFFFFFFFu;
    // A file without a local file or source yet carries its directory's time.
    ODFS_FILESYSTEM_TIMESTAMP when = dir->GetCreationTime();
    const ODFS_ERROR got = file->GetAttributes(a, mask);
    if (got == ODFS_SUCCESS) when = a.tsModificationTime;
    else if (got != ODFS_E_PURE_VIRTUAL_FILE) {
      err = got;
      return;
    }
    const std::string id = r.id + ";1";
    // The records of one file share the identifier, and 0x80 marks those that are continued in the
    // next one. The last section goes without it.
    const bool more = i + 1 < sections.size();
    iso9660_set_dir_record(s + offset, static_cast<unsigned>(id.size()), id.data(), sections[i].extent,
                           sections[i].length, more ? 0x80 : 0, iso9660_from_odfs(when), 6, systemUse);
  });
  (void)end;
  if (err) return err;
  // Recursion starts after the walk, when this directory is complete and no error is pending.
  for (const Record& r : records)
    if (r.node->IsDirectory()) {
      err = fill_dir(static_cast<CVirtualDir*>(r.node), dir, depth + 1);
      if (err) return err;
    }
  return ODFS_SUCCESS;
}
}  // namespace

// Writes the directories first and then both path tables. The tables are filled in the same path
// order that sized them at layout time, so the tree and its names must not change in between.
ODFS_ERROR FillISO9660Sectors(CSectorBlockContainer* area, CVirtualDir* root) {
  ODFS_ERROR err = fill_dir(root, root, 0);
  if (err) return err;
  CInMemSectorBlock* l = static_cast<CInMemSectorBlock*>(area->FindFromDescendant(SBT_ISO9660_PATH_TABLE_L));
  CInMemSectorBlock* m = static_cast<CInMemSectorBlock*>(area->FindFromDescendant(SBT_ISO9660_PATH_TABLE_M));
  if (!l) return fail("Invalid Format in CImageFormatter::FillISO9660PathTables()(1)!!");
  if (!m) return fail("Invalid Format in CImageFormatter::FillISO9660PathTables()(2)!!");
  const std::vector<CVirtualDir*> order = path_order(root);
  // Numbers start at 1 and are all assigned before the tables are written. The root is its own
  // parent there and gets parent number 1.
  for (size_t i = 0; i < order.size(); ++i) order[i]->m_wISODirectoryNumber = static_cast<unsigned short>(i + 1);
  unsigned char* lp = l->GetData();
  unsigned char* mp = m->GetData();
  std::memset(lp, 0, static_cast<size_t>(l->GetContentCount()) * kSector);
  std::memset(mp, 0, static_cast<size_t>(m->GetContentCount()) * kSector);
  unsigned at = 0;
  for (CVirtualDir* d : order) {
    const bool isRoot = d == root;
    const char zero = 0;
    const unsigned n = isRoot ? 1 : static_cast<unsigned>(d->m_isoName.size());
    CVirtualDir* parent = isRoot ? d : static_cast<CVirtualDir*>(d->GetParent());
    const unsigned extent = abs_of(d->m_pISODirectoryBlock);
    const unsigned length = iso9660_set_pathtable_record(lp + at, n, extent, parent->m_wISODirectoryNumber,
                                                         isRoot ? &zero : d->m_isoName.data());
    // The M table has the same records at the same offsets; only the extent and the parent number
    // differ in byte order and are written over the copy.
    std::memcpy(mp + at, lp + at, length);
    be32(mp + at + 2, extent);
    mp[at + 6] = static_cast<unsigned char>(parent->m_wISODirectoryNumber >> 8);
    mp[at + 7] = static_cast<unsigned char>(parent->m_wISODirectoryNumber);
    at += length;
  }
  return ODFS_SUCCESS;
}

// Fills two sectors with the primary descriptor and its terminator. The directory and path table
// blocks must exist and have their final addresses, since these are written into the descriptor.
ODFS_ERROR FillISO9660VolumeDescriptors(unsigned char* sectors, CSectorBlockContainer* area, CVirtualDir* root,
                                        const wchar_t* volumeName, unsigned imageSize) {
  if (!area || !root->m_pISODirectoryBlock) return fail("Invalid Format in CImageFormatter::FillVRSSectors()(3)!!");
  CInMemSectorBlock* l = static_cast<CInMemSectorBlock*>(area->FindFromDescendant(SBT_ISO9660_PATH_TABLE_L));
  CSectorBlock* m = area->FindFromDescendant(SBT_ISO9660_PATH_TABLE_M);
  if (!l || !m) return fail("Invalid Format in CImageFormatter::FillVRSSectors()(3)!!");
  // The volume identifier from the characters: ASCII as it stands, every other one "_".
  std::string id;
  for (const wchar_t* c = volumeName; *c; ++c) id.push_back(static_cast<unsigned>(*c) < 0x80 ? static_cast<char>(*c) : '_');
  // The path table size goes in as bytes, not sectors, and either table would give the same
  // number. The image size is in sectors.
  iso9660_set_primary_volume_desc(sectors, id, abs_of(root->m_pISODirectoryBlock), extent_size(root), imageSize,
                                  l->GetContentSize(), abs_of(l), abs_of(m));
  return ODFS_SUCCESS;
}
