// An elementary video stream behind a stream utility, for the pack writer: it reads payload in
// order and answers that it is MPEG video (the multiplexer's own video utility analyses GOPs and
// pictures; the pack writer needs neither).
#pragma once

#include "disc-writer/dvd/mux/file_util.h"

namespace dvd_probe {

class PlainVideoStream : public CFileUtil {
 public:
  PlainVideoStream(CFileWrapper* stream, int32_t* status)
      : CFileUtil(stream, ETM_ENCTYP_DVDVR, 0x1E0, 0, 2048, &core_, &consumed_, status) {}
  int32_t MakeSyncInfo() override { return 0; }
  int64_t TimePerSyncInfo(uint32_t) override { return 0; }
  uint32_t Align() const override { return 1; }
  uint32_t PrivateDataAreaLen() const override { return 0; }
  uint32_t ByteRate() const override { return 0; }
  bool IsMpegVideo() const override { return true; }

 private:
  int32_t core_ = 0;
  uint32_t consumed_ = UINT32_MAX;
};

}  // namespace dvd_probe
