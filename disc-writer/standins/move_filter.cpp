// stands in for: disc-writer/move/engine/move_filter.cpp
// The move filter: it is made, keeps the event sink it is given, and answers every drive, disc
// and move operation with 0x80004001, which the move interface reports as 0x80004005.
#include "disc-writer/move/engine/move_filter.h"

namespace {

constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001u);

class StandInMoveFilter : public IQvMoveFilter {
 public:
  ~StandInMoveFilter() override {
    if (m_sink) m_sink->Release();
  }
  HRESULT SetEventSink(IQvBurningEvent* sink) override {
    if (sink) sink->AddRef();
    if (m_sink) m_sink->Release();
    m_sink = sink;
    return S_OK;
  }
  HRESULT GetAvailableDrives(uint32_t, uint32_t*) override { return kNotImplemented; }
  HRESULT GetDriveName(uint32_t, uint32_t, char*, uint32_t) override { return kNotImplemented; }
  HRESULT GetDriveInformation(uint32_t, uint32_t, uint8_t*) override { return kNotImplemented; }
  HRESULT LoadEjectDisc(int32_t) override { return kNotImplemented; }
  HRESULT GetCurrentDiscInfo(uint32_t*, uint32_t*, uint32_t*, int32_t*, uint8_t*) override { return kNotImplemented; }
  HRESULT GetCurrentDiscInfo3(uint32_t*, uint32_t*, int32_t*) override { return kNotImplemented; }
  HRESULT CheckFormatStatus(uint32_t*, uint32_t*) override { return kNotImplemented; }
  HRESULT GetFreeSize(uint64_t*) override { return kNotImplemented; }
  HRESULT GetTotalSize(uint64_t*) override { return kNotImplemented; }
  HRESULT GetAvailableWriteSpeeds(uint32_t*) override { return kNotImplemented; }
  HRESULT GetAVFormatType(uint32_t*) override { return kNotImplemented; }
  HRESULT GetExtendedFileEntry(const char*, int32_t*) override { return kNotImplemented; }
  HRESULT GetDiscTitle(uint8_t*, uint32_t*, uint32_t*, uint8_t*, uint32_t*) override { return kNotImplemented; }
  HRESULT GetNumPlaylists(int32_t, uint32_t*) override { return kNotImplemented; }
  HRESULT GetNumPlayitems(int32_t, uint32_t*) override { return kNotImplemented; }
  HRESULT GetNumChapters(int32_t, uint32_t*) override { return kNotImplemented; }
  HRESULT CheckIsTitleOutOfLimit(int32_t*) override { return kNotImplemented; }
  HRESULT SelectDrive(uint32_t, uint32_t, uint32_t, int32_t*) override { return kNotImplemented; }
  HRESULT SetSplitPoint(uint32_t) override { return kNotImplemented; }
  HRESULT SetDVDRTempPath(const char*) override { return kNotImplemented; }
  HRESULT GetDVDRTempPath(char*, uint32_t, uint32_t*) override { return kNotImplemented; }
  HRESULT SetDrivePollingInterval(uint32_t) override { return kNotImplemented; }
  HRESULT GetDrivePollingInterval(int32_t*) override { return kNotImplemented; }
  HRESULT SetDiscCloseType(int32_t) override { return kNotImplemented; }
  HRESULT CloseDisc() override { return kNotImplemented; }
  HRESULT InitializeMove(int32_t, const QV_STREAM_CONFIG&, uint32_t*) override { return kNotImplemented; }
  HRESULT PrepareRunning() override { return kNotImplemented; }
  HRESULT PutStream(const uint8_t*, uint32_t) override { return kNotImplemented; }
  HRESULT FlushAllData() override { return kNotImplemented; }
  HRESULT SuspendMove(uint32_t, const QV_WROTE_INFO*) override { return kNotImplemented; }
  HRESULT ResumeMove(uint32_t, uint32_t*) override { return kNotImplemented; }
  HRESULT FinalizeMove(uint32_t) override { return kNotImplemented; }
  HRESULT TerminateMove() override { return kNotImplemented; }

 private:
  IQvBurningEvent* m_sink = nullptr;
};

}  // namespace

std::unique_ptr<IQvMoveFilter> CreateQvMoveFilter(IMoveFilterImplMgr*, CCritSec*, HRESULT* result) {
  if (result) *result = S_OK;
  return std::make_unique<StandInMoveFilter>();
}
