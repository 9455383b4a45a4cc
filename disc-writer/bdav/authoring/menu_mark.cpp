/*
 * Builds thumbnail index records and their block files for one kind at a time, and reads index
 * files back to locate a picture. When writing, CreateTidx comes first: it gathers new pictures
 * into parallel lists, places them behind the loaded entries and gives out index and block
 * numbers. CreateTdtFile then walks the same source list, so that blocks land in the order they
 * were numbered, and WriteTidx serializes a record. Both kinds share one index record, so a kind's
 * files must be built before CreateTidx runs for the other. The reading side keeps its parsed
 * indexes in a separate class.
 */
#include "disc-writer/bdav/authoring/menu_mark.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/file_api.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

using Bits = CBitOperator;

uint32_t g(_QV_BIT_STREAM_STRUC* s, int n) { return Bits::Getbits(s, n, 1); }

constexpr uint16_t kBlockKiB = 16;

// Picks the slot in the per-kind arrays (lists, sources, capacities, file names). A kind other
// than THUMBNAIL_MARK falls into slot 0 and is handled as a menu.
uint32_t field_of(uint32_t kind) { return kind == THUMBNAIL_MARK ? 1 : 0; }

std::string join(const std::string& folder, const char* name) { return folder + "/" + name; }

// A loaded file's bytes: from the files given with the disc, else read from the folder.
int32_t existing_bytes(const std::vector<bdav_INFO_CTN>* given, const std::string& folder, const char* name,
                       std::vector<uint8_t>* out) {
  // With given files the folder is not consulted at all. A name that is not among them, or one
  // marked kNoPicture, still returns kBdavOk and leaves the output as it was, so callers pass an
  // empty vector and read "empty" as "nothing to carry over".
  if (given) {
    for (const bdav_INFO_CTN& f : *given)
      if (std::strncmp(f.name, name, sizeof f.name) == 0) {
        if (f.data.data && f.data.length != bdav_INFO_CTN::kNoPicture) out->assign(f.data.data, f.data.data + f.data.length);
        return kBdavOk;
      }
    return kBdavOk;
  }
  // In the folder case a file that cannot be opened is an error, unlike a missing name among the
  // given files.
  CFileApi file;
  int32_t r = file.OpenFile(join(folder, name).c_str(), CFileApi::kRead);
  uint64_t size = 0;
  if (r == kBdavOk) r = file.ObtainFileSize(&size);
  if (r != kBdavOk) return r;
  // ReadFromFile gets a 32-bit count, so a larger file is refused here instead of being read with
  // a truncated size.
  if (size > UINT32_MAX) return kBdavFileError;
  out->resize(static_cast<size_t>(size));
  return file.ReadFromFile(out->data(), static_cast<uint32_t>(size));
}

}  // namespace

const char* CMenuMarkCreator::PictureFileName(uint32_t kind, bool second) {
  // Rows follow field_of, columns the first or second picture file. The same names serve for files
  // in a folder and for lookups among the given files.
  static const char* const kNames[2][2] = {{"menu.tdt1", "menu.tdt2"}, {"mark.tdt1", "mark.tdt2"}};
  return kNames[field_of(kind)][second ? 1 : 0];
}

const std::vector<bdav_THUMBNAIL_INFO>& CMenuMarkCreator::Thumbnails(uint32_t kind) const { return m_lists[field_of(kind)]; }

// Appends one picture to the list and to the matching source list, which must stay parallel:
// CreateTidx later erases and marks entries in both by the same position. A path wins over memory;
// without a path, `memory` must not be null. The memory pointer is kept, not the bytes, so the
// parameters have to outlive CreateTdtFile. If the file size cannot be obtained, neither list
// grows.
int32_t CMenuMarkCreator::Gather(std::vector<bdav_THUMBNAIL_INFO>& list, bdav_THUMBNAIL_INFO info,
                                 const std::string& path, const _dataCONTAINTER* memory) {
  if (!path.empty()) {
    uint64_t size = 0;
    if (const int32_t r = CUMEUtility::FileSize(path.c_str(), &size); r != kBdavOk) return r;
    // The index stores the size in 32 bits, so a larger file is recorded as UINT32_MAX instead of
    // wrapping to a small number.
    info.picture_size = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
  } else {
    info.picture_size = memory->length;
  }
  list.push_back(info);
  // The slot comes from the picture's source, not from the kind, and agrees with field_of because
  // mark pictures are gathered only for the mark kind. `second` starts false and is settled in
  // CreateTidx.
  m_sources[info.source == THUMBNAIL_OF_MARK ? 1 : 0].push_back({path, path.empty() ? memory : nullptr, false});
  return kBdavOk;
}

// Fills the kind's list in a fixed order that later steps depend on: the disc's picture, if
// present, is at the front, where CreateTidx looks for it, and titles follow in parameter order.
// The first failing picture ends the run with its error and leaves the lists partly filled.
int32_t CMenuMarkCreator::PickupThumbInfo(const _BDAV_AUTHORING_PARAMS& params, uint32_t kind) {
  const uint32_t field = field_of(kind);
  std::vector<bdav_THUMBNAIL_INFO>& list = m_lists[field];
  int32_t r = kBdavOk;
  if (field == 0) {
    const _BDAV_INFO_ITEM& disc = params.disc;
    // The disc's picture is taken from a path alone, while the in-memory one needs both its flag
    // and its data.
    if (!disc.thumbnail_path.empty() || (params.disc_thumbnail_flag && params.disc_thumbnail.data)) {
      bdav_THUMBNAIL_INFO t;
      t.source = THUMBNAIL_OF_DISC;
      t.picture_width = disc.thumbnail_width;
      t.picture_height = disc.thumbnail_height;
      if ((r = Gather(list, t, disc.thumbnail_path, &params.disc_thumbnail)) != kBdavOk) return r;
    }
    for (const _BDAV_TITLE_INFO& title : params.titles) {
      const _BDAV_PLAYLIST_ITEM& p = title.playlist;
      // A title needs its thumbnail flag as well as a path or flagged memory data. A title without
      // these is skipped without an error and uses up no index.
      if (!p.thumbnail_flag || (p.thumbnail_path.empty() && !(title.thumbnail_data_flag && title.thumbnail.data))) continue;
      bdav_THUMBNAIL_INFO t;
      t.source = THUMBNAIL_OF_TITLE;
      t.title_number = title.title_id;
      t.picture_width = p.thumbnail_width;
      t.picture_height = p.thumbnail_height;
      if ((r = Gather(list, t, p.thumbnail_path, &title.thumbnail)) != kBdavOk) return r;
    }
    return kBdavOk;
  }
  for (const _BDAV_TITLE_INFO& title : params.titles)
    for (size_t k = 0; k < title.files.size(); ++k) {
      const _BDAV_FILE_INFO& clip = title.files[k];
      for (size_t i = 0; i < clip.marks.size(); ++i) {
        const _BDAV_MARK_POINT_INFO& mark = clip.marks[i];
        // A mark's picture file, or the clip's in-memory picture of the same rank.
        const bool file = mark.thumbnail_flag && !mark.thumbnail_path.empty();
        const bool memory = clip.mark_pictures_flag && i < clip.mark_pictures.size();
        if (!file && !memory) continue;
        bdav_THUMBNAIL_INFO t;
        t.source = THUMBNAIL_OF_MARK;
        t.title_number = title.title_id;
        // The ordinal is the clip's position within its own title, counting clips that have no
        // marks. CPlayListCreator::PickupThumbnailIdx searches with the same pair of clip and mark
        // positions, so both sides must count alike.
        t.clip_ordinal = static_cast<uint16_t>(k);
        t.mark_index = static_cast<uint16_t>(i);
        t.picture_width = mark.thumbnail_width;
        t.picture_height = mark.thumbnail_height;
        // When both exist the file is used and the memory pointer is passed as null. Mark i pairs
        // with mark_pictures[i], so marks beyond the end of that list need a file of their own.
        if ((r = Gather(list, t, file ? mark.thumbnail_path : std::string(), file ? nullptr : &clip.mark_pictures[i].picture)) !=
            kBdavOk)
          return r;
      }
    }
  return kBdavOk;
}

int32_t CMenuMarkCreator::CreateTidx(const _BDAV_AUTHORING_PARAMS* params, uint32_t kind,
                                     const _BDAV_MENU_OR_MARK_TIDX* loaded, uint32_t count) {
  // The old record and the kind's lists are dropped before the parameters are checked, so even a
  // call with null parameters leaves nothing of the previous run.
  CUMEUtility::ReleaseTidx(&m_tidx);
  const uint32_t field = field_of(kind);
  m_lists[field].clear();
  m_sources[field].clear();
  if (!params) return kBdavInvalid;
  try {
    if (const int32_t r = PickupThumbInfo(*params, kind); r != kBdavOk) return r;
    std::vector<bdav_THUMBNAIL_INFO>& list = m_lists[field];
    std::vector<Source>& sources = m_sources[field];
    // Works only because the disc's picture is gathered first. Example: a caller count of 3 with 4
    // gathered, the first being the disc's, drops that one; with a count of 4 it stays. Both lists
    // lose the same element to remain parallel.
    if (field == 0 && !list.empty() && list.front().source == THUMBNAIL_OF_DISC && count + 1 == list.size()) {
      list.erase(list.begin());
      sources.erase(sources.begin());
    }
    std::memcpy(m_tidx.type_indicator, "TIDX", 4);
    std::memcpy(m_tidx.version_number, "0100", 4);
    // The loaded entries are copied in whole, so the finished record describes old and new
    // pictures together and can replace the old index.
    if (loaded) {
      m_tidx.first = loaded->first;
      m_tidx.second = loaded->second;
    }
    // Index numbers run across both picture files, so the search for the highest one covers both
    // lists. Gaps in the loaded numbering are not refilled: loaded indexes 0, 1 and 5 make the
    // next one 6.
    uint32_t next_index = 0;
    for (const auto* l : {&m_tidx.first, &m_tidx.second})
      for (const _BDAV_PICTURE_INFO& e : *l) next_index = std::max<uint32_t>(next_index, e.thumbnail_index + 1u);
    // Read once, before new entries are added. During the loop the capacity test takes over, since
    // a first list that is full stays full.
    const bool second_started = !m_tidx.second.empty();
    for (size_t i = 0; i < list.size(); ++i) {
      // Once the disc uses its second file, or the first is full, new pictures go to the second.
      const bool to_second = second_started || m_tidx.first.size() >= kFirstFileCapacity[field];
      std::vector<_BDAV_PICTURE_INFO>& entries = to_second ? m_tidx.second : m_tidx.first;
      uint32_t block = 0;
      // Block numbers restart in each picture file, so only the chosen list is searched. Example
      // for menus: 100 loaded entries in the first file with indexes and blocks 0 to 99, and three
      // new pictures. The first gets index 100 and block 100 in the first file; the others get
      // indexes 101 and 102 with blocks 0 and 1 in the second.
      for (const _BDAV_PICTURE_INFO& e : entries) block = std::max<uint32_t>(block, e.block_number + 1u);
      _BDAV_PICTURE_INFO e;
      e.thumbnail_index = static_cast<uint16_t>(next_index++);
      e.block_number = static_cast<uint16_t>(block);
      e.picture_size = list[i].picture_size;
      e.picture_width = list[i].picture_width;
      e.picture_height = list[i].picture_height;
      entries.push_back(e);
      // The assigned index goes back into the gathered list, from which playlist marks take their
      // thumbnail references, and the file choice goes to the source for BuildFile.
      list[i].thumbnail_index = e.thumbnail_index;
      sources[i].second = to_second;
    }
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  const size_t n = m_tidx.first.size(), m = m_tidx.second.size();
  // One picture takes one block, so both counts are equal.
  m_tidx.number_of_thumbnails_1 = m_tidx.number_of_blocks_1 = static_cast<uint16_t>(n);
  m_tidx.number_of_thumbnails_2 = m_tidx.number_of_blocks_2 = static_cast<uint16_t>(m);
  // Counts the bytes after the length field: five 16-bit values and 18 zero bytes make 28, and an
  // entry takes 12. Three pictures give 28 + 36 = 64. Zero marks an empty index, which WriteTidx
  // and CreateTdtFile both test.
  m_tidx.table_length = n + m ? 28 + 12 * static_cast<uint32_t>(n + m) : 0;
  m_tidx.block_size_kib = kBlockKiB;
  return kBdavOk;
}

int32_t CMenuMarkCreator::WriteTidx(const _BDAV_MENU_OR_MARK_TIDX* t) {
  if (!t) return kBdavInvalid;
  const size_t entries = t->first.size() + t->second.size();
  // The part up to and including the length field is 4 + 4 + 32 + 4 = 44 bytes; a filled index
  // adds the 28 fixed bytes, hence 72, and 12 for an entry. The size must match the bytes put
  // below.
  const uint32_t size = t->table_length ? 72 + 12 * static_cast<uint32_t>(entries) : 44;
  _QV_BIT_STREAM_STRUC s;
  int32_t r = BeginOutput(&m_out, size, &s);
  if (r != kBdavOk) return r;
  PutBytes(&s, t->type_indicator, 4);
  PutBytes(&s, t->version_number, 4);
  PutZeros(&s, 32);
  Bits::Putbits(&s, 32, t->table_length);
  if (t->table_length) {
    // The thumbnail counts come from the lists themselves, so they agree with the entries that
    // follow even if the record's count fields differ.
    Bits::Putbits(&s, 16, static_cast<uint32_t>(t->first.size()));
    Bits::Putbits(&s, 16, t->number_of_blocks_1);
    Bits::Putbits(&s, 16, static_cast<uint32_t>(t->second.size()));
    Bits::Putbits(&s, 16, t->number_of_blocks_2);
    Bits::Putbits(&s, 16, t->block_size_kib);
    PutZeros(&s, 18);
    for (const auto* list : {&t->first, &t->second})
      for (const _BDAV_PICTURE_INFO& e : *list) {
        Bits::Putbits(&s, 16, e.thumbnail_index);
        Bits::Putbits(&s, 16, e.block_number);
        Bits::Putbits(&s, 32, e.picture_size);
        Bits::Putbits(&s, 16, e.picture_width);
        Bits::Putbits(&s, 16, e.picture_height);
      }
  }
  return EndOutput(&m_out, &s);
}

// Appends one picture at the container's current used length. The length moves on only after the
// picture was read, so a failing file leaves the container's used part unchanged.
int32_t CMenuMarkCreator::InsertTnBlockToMem(_dataCONTAINTER* file, const Source& source) {
  // A block that would pass the file's room is not written.
  if (uint64_t{file->length} + CUMEUtility::kBlockBytes > file->capacity) return kBdavOk;
  uint8_t* block = file->data + file->length;
  // Clears the whole block first, since the picture may be shorter than it and the rest must read
  // as zeros. A source with neither path nor data yields an all-zero block, which keeps later
  // blocks at their numbered places.
  std::memset(block, 0, CUMEUtility::kBlockBytes);
  if (const char* path = GetFileName(source)) {
    CFileApi picture;
    uint64_t size = 0;
    int32_t r = picture.OpenFile(path, CFileApi::kRead);
    if (r == kBdavOk) r = picture.ObtainFileSize(&size);
    if (r == kBdavOk) r = picture.ReadFromFile(block, static_cast<uint32_t>(std::min<uint64_t>(size, CUMEUtility::kPictureBytes)));
    if (r != kBdavOk) return r;
  } else if (source.memory && source.memory->data) {
    std::memcpy(block, source.memory->data, std::min(source.memory->length, CUMEUtility::kPictureBytes));
  }
  file->length += CUMEUtility::kBlockBytes;
  return kBdavOk;
}

// Produces one picture file: the carried-over old content first, then the new blocks assigned to
// that file. Because blocks are appended at the end, a new entry's block number matches its
// position only when the old content ends right after the highest loaded block.
int32_t CMenuMarkCreator::BuildFile(const char* folder, const _BDAV_AUTHORING_PARAMS& params, uint32_t kind,
                                    bool second, bool carry, const std::vector<bdav_INFO_CTN>* given,
                                    std::vector<bdav_INFO_CTN>* disc_files) {
  const char* name = PictureFileName(kind, second);
  std::vector<const Source*> blocks;
  for (const Source& s : m_sources[field_of(kind)])
    if (s.second == second) blocks.push_back(&s);
  int32_t r = kBdavOk;
  if (folder) {
    const std::string path = join(folder, name);
    std::vector<uint8_t> old;
    // Three starts for a file in a folder: old content from the given images, a copy from the
    // existing disc's folder, or an empty file. The new blocks are then appended by path,
    // whichever start was taken.
    if (carry && given) {
      if ((r = existing_bytes(given, params.other.existing_folder, name, &old)) != kBdavOk) return r;
      CFileApi out;
      if ((r = out.OpenFile(path.c_str(), CFileApi::kWrite)) == kBdavOk)
        r = out.WriteToFile(old.data(), static_cast<uint32_t>(old.size()));
    } else if (carry) {
      if ((r = CUMEUtility::EmptyFile(path.c_str())) == kBdavOk)
        r = CUMEUtility::QvCopyFile(path.c_str(), join(params.other.existing_folder, name).c_str());
    } else {
      r = CUMEUtility::EmptyFile(path.c_str());
    }
    for (size_t i = 0; r == kBdavOk && i < blocks.size(); ++i)
      r = CUMEUtility::InsertTnBlock(path.c_str(), GetFileName(*blocks[i]), blocks[i]->memory);
    return r;
  }
  // The in-memory variant loads the old content up front because its size is needed to reserve
  // room for the whole file in one step.
  std::vector<uint8_t> old;
  if (carry && (r = existing_bytes(given, params.other.existing_folder, name, &old)) != kBdavOk) return r;
  bdav_INFO_CTN file;
  std::strncpy(file.name, name, sizeof file.name - 1);
  // Summed in 64 bits so that the check against the container's 32-bit length sees the true value.
  const uint64_t room = old.size() + uint64_t{CUMEUtility::kBlockBytes} * blocks.size();
  if (room > UINT32_MAX) return kBdavNoMemory;
  if ((r = CUMEUtility::CheckAndCopyData(&file.data, static_cast<uint32_t>(room), nullptr, 3)) != kBdavOk) return r;
  if (!old.empty()) std::memcpy(file.data.data, old.data(), old.size());
  // The used length is set back to the old content, leaving the reserved rest for
  // InsertTnBlockToMem, which writes at the used length and tests against the capacity.
  file.data.length = static_cast<uint32_t>(old.size());
  for (size_t i = 0; r == kBdavOk && i < blocks.size(); ++i) r = InsertTnBlockToMem(&file.data, *blocks[i]);
  if (r != kBdavOk) return r;
  disc_files->push_back(std::move(file));
  return kBdavOk;
}

// Needs a preceding CreateTidx for the same kind, as it relies on the index record and on the
// sources' file choice. A folder takes precedence when both a folder and `disc_files` are passed.
int32_t CMenuMarkCreator::CreateTdtFile(const char* folder, const _BDAV_AUTHORING_PARAMS* params, uint32_t kind,
                                        const _BDAV_MENU_OR_MARK_TIDX* loaded, const std::vector<bdav_INFO_CTN>* given,
                                        std::vector<bdav_INFO_CTN>* disc_files) {
  if (!params || (!folder && !disc_files)) return kBdavInvalid;
  try {
    if (m_tidx.table_length == 0) {
      const char* name = PictureFileName(kind, false);
      if (folder) return CUMEUtility::EmptyFile(join(folder, name).c_str());
      bdav_INFO_CTN file;
      std::strncpy(file.name, name, sizeof file.name - 1);
      file.data.length = bdav_INFO_CTN::kNoPicture;
      disc_files->push_back(std::move(file));
      return kBdavOk;
    }
    // The first file is built even when all new pictures go to the second, so that its old content
    // is carried along. Content is carried only for a file that had entries in the loaded index.
    int32_t r = BuildFile(folder, *params, kind, false, loaded && !loaded->first.empty(), given, disc_files);
    if (r == kBdavOk && !m_tidx.second.empty())
      r = BuildFile(folder, *params, kind, true, loaded && !loaded->second.empty(), given, disc_files);
    return r;
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
}

// ---- reading ----

int32_t CMenuMarkEng::LoadMenuMarkTIDX(const uint8_t* buffer, uint32_t length, uint32_t kind, uint32_t number) {
  // The bit reader takes a signed 32-bit length, hence the upper limit.
  if (!buffer || length > INT32_MAX) return kBdavInvalid;
  _menu_markINFO info;
  info.kind = kind;
  info.number = number;
  _BDAV_MENU_OR_MARK_TIDX& t = info.tidx;
  _QV_BIT_STREAM_STRUC s;
  Bits::InitBitSearch(&s, buffer, static_cast<int32_t>(length));
  GetBytes(&s, t.type_indicator, 4);
  GetBytes(&s, t.version_number, 4);
  SkipPaddingword(&s, 32);
  t.table_length = g(&s, 32);
  try {
    // A zero table length is a valid empty index: it is still recorded, so ObtainPictureInfo can
    // tell "no such entry" from "no index loaded".
    if (t.table_length) {
      t.number_of_thumbnails_1 = static_cast<uint16_t>(g(&s, 16));
      t.number_of_blocks_1 = static_cast<uint16_t>(g(&s, 16));
      t.number_of_thumbnails_2 = static_cast<uint16_t>(g(&s, 16));
      t.number_of_blocks_2 = static_cast<uint16_t>(g(&s, 16));
      t.block_size_kib = static_cast<uint16_t>(g(&s, 16));
      SkipPaddingword(&s, 18);
      const uint64_t entries = uint64_t{t.number_of_thumbnails_1} + t.number_of_thumbnails_2;
      // Checked before the lists are resized, so that a wrong count cannot cause a large
      // allocation or reads past the buffer. Example: 10 entries need 120 bytes; with 119 left the
      // file is rejected and nothing is added to the loaded list.
      if (entries * 12 > static_cast<uint64_t>(BytesLeft(&s))) return kBdavBadLayout;
      for (auto [list, n] : {std::pair{&t.first, t.number_of_thumbnails_1}, std::pair{&t.second, t.number_of_thumbnails_2}}) {
        list->resize(n);
        for (_BDAV_PICTURE_INFO& e : *list) {
          e.thumbnail_index = static_cast<uint16_t>(g(&s, 16));
          e.block_number = static_cast<uint16_t>(g(&s, 16));
          e.picture_size = g(&s, 32);
          e.picture_width = static_cast<uint16_t>(g(&s, 16));
          e.picture_height = static_cast<uint16_t>(g(&s, 16));
        }
      }
    }
    m_loaded.push_back(std::move(info));
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  return kBdavOk;
}

int32_t CMenuMarkEng::ObtainPictureInfo(uint32_t kind, uint32_t data_file, uint32_t entry, uint64_t* offset,
                                        uint32_t* size) const {
  const _menu_markINFO* found = nullptr;
  // The search does not stop at the first match, so the index loaded last for a kind is the one
  // that answers.
  for (const _menu_markINFO& m : m_loaded)
    if (m.kind == kind) found = &m;
  if (!found) return kBdavNoIndex;
  const std::vector<_BDAV_PICTURE_INFO>& list = data_file == 2 ? found->tidx.second : found->tidx.first;
  if (entry >= list.size()) return kBdavInvalid;
  // The picture sits in the entry's own block, and a block holds its size less four bytes.
  const uint64_t block = uint64_t{found->tidx.block_size_kib} * 1024;
  // Multiplied in 64 bits, as 16-bit block numbers times the block size can pass 32 bits. With 16
  // KiB blocks, block 3 starts at 49,152, and a recorded size of 20,000 is reported as 16,380.
  // Either output pointer may be null.
  if (offset) *offset = uint64_t{list[entry].block_number} * block;
  if (size) *size = static_cast<uint32_t>(std::min<uint64_t>(list[entry].picture_size, block >= 4 ? block - 4 : 0));
  return kBdavOk;
}

int32_t CMenuMarkEng::CopyTdt(const bdav_INFO_CTN& file) {
  bdav_INFO_CTN copy;
  std::memcpy(copy.name, file.name, sizeof copy.name);
  // A file without picture data keeps its length value as it is, so the kNoPicture mark survives
  // the copy and existing_bytes still sees nothing to carry over.
  if (file.data.length == bdav_INFO_CTN::kNoPicture || !file.data.data) {
    copy.data.length = file.data.length;
  } else if (const int32_t r = CUMEUtility::CheckAndCopyData(&copy.data, file.data.length, file.data.data, 1); r != kBdavOk) {
    return r;
  }
  try {
    m_given.push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  return kBdavOk;
}

}  // namespace _BDAV_AUTHORING_LIB
