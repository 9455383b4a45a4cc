// CBDAVFormat: what a BDAV disc already holds and whether one more recording fits the limits
// of its database: at most 200 playlists (real and user), 1,990 play items and 1,000 marks on
// a disc; 245 play items and 100 chapters in one real playlist; 255 play items and 100 marks
// in one user playlist. The disc's database is read once, at construction (info.bdav and the
// playlists, through the disc summary); a disc without a readable database counts as empty.
// The file system is borrowed and must outlive the object.
#pragma once

#include <cstdint>
#include <memory>

#include "disc-writer/base/stream/stages.h"
#include "disc-writer/bdav/authoring/disc_edit.h"
#include "disc-writer/bdav/bdav_author.h"

class CBDAVFormat : public IVideoFormat {
 public:
  // Without a result pointer nothing is read. *result is written only on failure (E_FAIL: no
  // summary handle, or a database that could not be summarised); the caller sets it to 0.
  CBDAVFormat(IQvFileSystem* fileSystem, HRESULT* result);
  ~CBDAVFormat() override;
  CBDAVFormat(const CBDAVFormat&) = delete;
  CBDAVFormat& operator=(const CBDAVFormat&) = delete;

  // The disc name in the second text, its character set in the move API's code.
  HRESULT GetDiscTitle(QV_REPR_TEXT_INFO* title) override;
  HRESULT GetOriginalPlayListCount(uint16_t* count) override;
  HRESULT GetOriginalPlayItemCount(uint16_t* count) override;
  HRESULT GetOriginalPlayListChaptorCount(uint16_t* count) override;
  HRESULT GetUserDefinedPlayListCount(uint16_t* count) override;
  HRESULT GetUserDefinedPlayItemCount(uint16_t* count) override;
  HRESULT GetUserDefinedPlayListChaptorCount(uint16_t* count) override;
  // 1 when user plus real playlists are at most 199 and their play items at most 1,990.
  HRESULT CanAppendOneOriginalPlayList(int32_t* fits) override;
  // The configuration's recording added to what the disc holds: 0, or the limit it passes.
  HRESULT CanAppendStream(QV_STREAM_CONFIG* config) override;

  // The configuration alone on an empty disc: 0, the limit it passes, E_POINTER for null.
  static HRESULT CheckMax(const QV_STREAM_CONFIG* config);

 private:
  // The sums over the summary's real (user 0) or user (1) playlists.
  uint16_t Count(uint32_t user, int what) const;

  IQvFileSystem* m_fileSystem = nullptr;
  std::unique_ptr<BDAV_AUTHOR::CBDAVAuthor> m_author;
  BDAVGDI_HANDLE m_summaryHandle = nullptr;
  const BDAVGDI_DISC_INFORMATION* m_summary = nullptr;
};
