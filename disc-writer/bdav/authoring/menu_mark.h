// Menu and mark thumbnails: the index files "menu.tidx" and "mark.tidx" and their picture files
// "menu.tdt1"/"menu.tdt2" and "mark.tdt1"/"mark.tdt2" (16 KiB blocks, a picture's first 16,380
// bytes in each). CMenuMarkCreator gathers a run's new thumbnails, numbers them after those of
// the disc, writes the index and builds or extends the picture files (in a folder, or in
// memory); CMenuMarkEng reads index files back and answers where a picture lies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/info_comm.h"

namespace _BDAV_AUTHORING_LIB {

class CMenuMarkCreator : public CBDAVInfoComm {
 public:
  // Pictures a first picture file holds; the disc's further ones go to its second.
  static constexpr size_t kFirstFileCapacity[2] = {101, 500};  // menu, mark

  // Gathers the kind's new thumbnails (the disc's, then each title's, for menus; every mark's
  // picture for marks), numbers them after the loaded index's (or from 0) and builds the index
  // record. `count` is the number of new thumbnails the caller counted: a menu count one short
  // of those gathered leaves the disc's own thumbnail out (a disc appended to that has one).
  // 0, a picture file's error, or -20000 without memory.
  int32_t CreateTidx(const _BDAV_AUTHORING_PARAMS* params, uint32_t kind, const _BDAV_MENU_OR_MARK_TIDX* loaded,
                     uint32_t count);
  // Lays the index out into the container: 0, or -20000 when it would not fit.
  int32_t WriteTidx(const _BDAV_MENU_OR_MARK_TIDX* tidx);
  // Builds the kind's picture files after CreateTidx: with a folder, as files in it (the disc's
  // existing ones copied from the existing-disc folder, or written from `given` when the disc
  // came as memory images); without one, as in-memory files appended to `disc_files`. A kind
  // without thumbnails gets an empty first file (in memory: used length kNoPicture).
  int32_t CreateTdtFile(const char* folder, const _BDAV_AUTHORING_PARAMS* params, uint32_t kind,
                        const _BDAV_MENU_OR_MARK_TIDX* loaded, const std::vector<bdav_INFO_CTN>* given,
                        std::vector<bdav_INFO_CTN>* disc_files);

  const _BDAV_MENU_OR_MARK_TIDX& Tidx() const { return m_tidx; }
  const _dataCONTAINTER& Output() const { return m_out; }
  // The thumbnails gathered for a kind, with their assigned indexes.
  const std::vector<bdav_THUMBNAIL_INFO>& Thumbnails(uint32_t kind) const;

  static const char* PictureFileName(uint32_t kind, bool second);

 private:
  // Where a gathered picture comes from, and which picture file it went to.
  struct Source {
    std::string path;                          // a picture file, or empty
    const _dataCONTAINTER* memory = nullptr;   // else a picture in memory
    bool second = false;
  };
  int32_t PickupThumbInfo(const _BDAV_AUTHORING_PARAMS& params, uint32_t kind);
  int32_t Gather(std::vector<bdav_THUMBNAIL_INFO>& list, bdav_THUMBNAIL_INFO info, const std::string& path,
                 const _dataCONTAINTER* memory);
  static const char* GetFileName(const Source& source) { return source.path.empty() ? nullptr : source.path.c_str(); }
  static int32_t InsertTnBlockToMem(_dataCONTAINTER* file, const Source& source);
  int32_t BuildFile(const char* folder, const _BDAV_AUTHORING_PARAMS& params, uint32_t kind, bool second, bool carry,
                    const std::vector<bdav_INFO_CTN>* given, std::vector<bdav_INFO_CTN>* disc_files);

  _BDAV_MENU_OR_MARK_TIDX m_tidx;
  _dataCONTAINTER m_out;
  std::vector<bdav_THUMBNAIL_INFO> m_lists[2];
  std::vector<Source> m_sources[2];
};

// One loaded index file.
struct _menu_markINFO {
  uint32_t kind = THUMBNAIL_MENU;
  uint32_t number = 0;
  _BDAV_MENU_OR_MARK_TIDX tidx;
};

class CMenuMarkEng : public CBDAVInfoComm {
 public:
  // Parses an index file and appends it under the kind: 0, or -20500 for entries past the file.
  int32_t LoadMenuMarkTIDX(const uint8_t* buffer, uint32_t length, uint32_t kind, uint32_t number);
  // Where the picture of an entry lies in its data file (2 the second, else the first): the
  // entry's block times the block size, and the bytes stored there (the recorded size, at most
  // what a block holds). 0; -20554 when no index of the kind was loaded; -20601 for an entry
  // index outside the file's list.
  int32_t ObtainPictureInfo(uint32_t kind, uint32_t data_file, uint32_t entry, uint64_t* offset, uint32_t* size) const;
  // Keeps a copy of a picture file given from outside.
  int32_t CopyTdt(const bdav_INFO_CTN& file);

  const std::vector<_menu_markINFO>& Loaded() const { return m_loaded; }
  const std::vector<bdav_INFO_CTN>& GivenFiles() const { return m_given; }

 private:
  std::vector<_menu_markINFO> m_loaded;
  std::vector<bdav_INFO_CTN> m_given;
};

}  // namespace _BDAV_AUTHORING_LIB
