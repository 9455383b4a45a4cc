// CDVDMVRFormat: what a DVD-VR disc's management information already holds (disc title;
// programmes, cells and entry points of the recordings' chain and of the user-defined chains)
// and whether a further move fits the format's limits: 99 programmes and 99 user-defined
// playlists, 989 cells in each of the two groups, 999 entry points in each. The information is
// read once, at construction, from VR_MANGR.IFO, or from the backup when the IFO yields no
// bytes or bytes that do not load. Counts are summed in 32 bits and handed out as 16-bit
// numbers that stop at 65,535, so that a disc past the limits never reads as having room.
// The file system is borrowed and must outlive the object.
#pragma once

#include <cstdint>

#include "disc-writer/base/stream/stages.h"
#include "disc-writer/dvd/vrlib/dvdvr_lib.h"

class CDVDMVRFormat : public IVideoFormat {
 public:
  // *result: 0, 0x80000008 without management information, or the mapped failure of the
  // load. Without a result pointer nothing is read.
  CDVDMVRFormat(IQvFileSystem* fileSystem, HRESULT* result);
  ~CDVDMVRFormat() override;
  CDVDMVRFormat(const CDVDMVRFormat&) = delete;
  CDVDMVRFormat& operator=(const CDVDMVRFormat&) = delete;

  HRESULT GetDiscTitle(QV_REPR_TEXT_INFO* title) override;
  HRESULT GetOriginalPlayListCount(uint16_t* count) override;
  HRESULT GetOriginalPlayItemCount(uint16_t* count) override;
  HRESULT GetOriginalPlayListChaptorCount(uint16_t* count) override;
  HRESULT GetUserDefinedPlayListCount(uint16_t* count) override;
  HRESULT GetUserDefinedPlayItemCount(uint16_t* count) override;
  HRESULT GetUserDefinedPlayListChaptorCount(uint16_t* count) override;
  HRESULT CanAppendOneOriginalPlayList(int32_t* fits) override;
  HRESULT CanAppendStream(QV_STREAM_CONFIG* config) override;

  // The limits of a move onto a disc without management information.
  static HRESULT CheckMax(const QV_STREAM_CONFIG* config);

 private:
  struct Counts {
    uint32_t programmes, cells, entries, playlists, ud_cells, ud_entries;
  };
  HRESULT Load();
  HRESULT Six(Counts& c);
  // Runs a count of 32 bits and hands it out as 16 bits.
  template <typename F>
  HRESULT Count16(uint16_t* count, F&& f);
  uint32_t OrgSum(int what);
  uint32_t UdSum(int what);

  IQvFileSystem* m_fileSystem = nullptr;
  DVDVR_P_HANDLE m_handle = nullptr;
};
