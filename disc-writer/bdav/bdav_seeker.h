// CBDAVSeeker: the last stage of a move onto a BDAV disc. It chooses the clip number (the
// lowest without a clip information file), creates the clip stream file "\BDAV\STREAM\NNNNN.m2ts"
// for stream writing, feeds every block written into the stream-analysis library, and at the
// flush has the disc's database rebuilt with the new clip (BDAV_AUTHOR::CBDAVAuthor). The file
// system and the configuration are borrowed; the seeker owns its analysis handle. OpenTargetFile,
// FlushInformation and CancelTargetFile run on the thread that drives the move, SeekStream on
// the writer thread; the move engine never overlaps them.
#pragma once

#include <cstdint>
#include <string>

#include "disc-writer/base/stream/stages.h"

class CBDAVSeeker : public IQvStreamSeeker, public CUnknown {
 public:
  // *result is set to 0. The stream mode is 1 when the configuration's is 1, else 0.
  CBDAVSeeker(IUnknown* outer, const QV_STREAM_CONFIG* config, HRESULT* result);
  ~CBDAVSeeker() override;
  DECLARE_IUNKNOWN

  // 0; E_POINTER for a null argument; E_FAIL (no file object handed out) when the clip
  // directory cannot be listed, the file cannot be made or the analysis cannot start.
  HRESULT OpenTargetFile(IQvFileSystem* fileSystem, IQvFileObject** file) override;
  // Analyses the block: 0, or E_FAIL without an analysis or when the analysis fails.
  HRESULT SeekStream(uint8_t* data, uint32_t length, const QVST_DATA_BUFFER::Ext* ext) override;
  // Writes the disc's database for the clip (or removes the clip file when no data came);
  // the analysis handle goes in every case. 0, or E_FAIL.
  HRESULT FlushInformation(IQvFileSystem* fileSystem, QV_STREAM_CONFIG* config, QV_WROTE_INFO* wrote) override;
  // Removes the clip file: 0.
  HRESULT CancelTargetFile(IQvFileSystem* fileSystem) override;

  uint32_t ClipNumber() const { return m_clipNumber; }
  const std::string& ClipPath() const { return m_path; }
  uint32_t StreamMode() const { return m_streamMode; }
  uint64_t BytesAnalysed() const { return m_bytes; }
  // The presentation length in ticks of the last clip entered into the database.
  int64_t PlayTime() const { return m_playTime; }

 private:
  void DeleteHandle();

  void* m_handle = nullptr;  // BDAVS_HANDLE
  uint32_t m_clipNumber = 0;
  uint32_t m_streamMode = 0;
  std::string m_path;
  uint8_t m_dataSeen = 0;
  uint64_t m_bytes = 0;
  int64_t m_playTime = 0;
};
