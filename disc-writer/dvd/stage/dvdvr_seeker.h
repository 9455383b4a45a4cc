// CDVDMVRSeeker: the last stage of a move onto a DVD-VR disc. OpenTargetFile makes sure the
// disc has management information (the empty file on a disc without any) and hands out
// "\DVD_RTAV\VR_MOVIE.VRO" at the end of the movie data its information describes; SeekStream
// runs every block through the VRO analyser (which completes its RDI packs in place), one VOB
// after the other; FlushInformation adds this disc's VOBs as one new programme with its title,
// item text, chapters and the move's user-defined playlists, and writes "\DVD_RTAV\VR_MANGR.IFO"
// and then "\DVD_RTAV\VR_MANGR.BUP", each zero-filled to a multiple of 32,768 bytes.
//
// The seeker holds no lock of its own: the move filter's lock serialises SeekStream and
// FlushInformation. Library failures never leave an operation; each answers its result.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disc-writer/base/stream/stages.h"
#include "disc-writer/dvd/vrlib/dvdvr_lib.h"

class CDVDMVRSeeker : public IQvStreamSeeker, public CUnknown {
 public:
  static constexpr const char* kIfo = "\\DVD_RTAV\\VR_MANGR.IFO";
  static constexpr const char* kBup = "\\DVD_RTAV\\VR_MANGR.BUP";
  static constexpr const char* kVro = "\\DVD_RTAV\\VR_MOVIE.VRO";

  CDVDMVRSeeker(IUnknown* outer, HRESULT* result);
  ~CDVDMVRSeeker() override;
  DECLARE_IUNKNOWN

  HRESULT OpenTargetFile(IQvFileSystem* fileSystem, IQvFileObject** file) override;
  HRESULT SeekStream(uint8_t* data, uint32_t length, const QVST_DATA_BUFFER::Ext* ext) override;
  HRESULT FlushInformation(IQvFileSystem* fileSystem, QV_STREAM_CONFIG* config, QV_WROTE_INFO* wrote) override;
  HRESULT CancelTargetFile(IQvFileSystem* fileSystem) override;

  // One information file whole (primary: the IFO, else the BUP); an empty array on failure,
  // with the failure in *result.
  static std::vector<uint8_t> readDVDMVRInfoFile(IQvFileSystem* fileSystem, HRESULT* result, bool primary);
  // Writes the image and zeros up to the next multiple of 32,768 bytes, and sets that size.
  static HRESULT writeDVDMVRInfoFile(IQvFileSystem* fileSystem, const uint8_t* image, uint32_t length, bool primary);

  size_t VobCount() const { return vobs_.size(); }

 private:
  struct SeekInfo {
    VOBU_ENT_mg entries;
    stVOB_STI sti{};
    stVOB_Info info{};
  };

  HRESULT Open(IQvFileSystem* fileSystem, IQvFileObject** file);
  HRESULT Flush(IQvFileSystem* fileSystem, const QV_STREAM_CONFIG& config);
  void NewVob();
  void CloseVob();
  void DeleteAnalyser();

  DVDVR_S_HANDLE analyser_ = nullptr;
  std::vector<std::unique_ptr<SeekInfo>> vobs_;
  bool data_seen_ = false;
};
