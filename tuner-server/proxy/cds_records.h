// Wire form of the content-directory information records: each record is a flat sequence of
// fields in member order without padding (texts with their NUL, lists as a u32 count and the
// elements, vectors as a u32 count and the raw elements). WriteRecord is what the connection
// sends; ReadRecord reads it back (the media server's side and the tests).
#pragma once

#include <vector>

#include "platform/framing/data_serializer.h"
#include "tuner-server/proxy/models/cds_adaptor.h"

namespace TunerIFProxy {

#define TUNER_IF_PROXY_CDS_RECORD(T)              \
  void WriteRecord(DataSerializer& ds, const T& r); \
  bool ReadRecord(DataSerializer& ds, T& r);
TUNER_IF_PROXY_CDS_RECORD(VideoBroadcastProperty)
TUNER_IF_PROXY_CDS_RECORD(VideoItemProperty)
TUNER_IF_PROXY_CDS_RECORD(VideoEPGBaseProperty)
TUNER_IF_PROXY_CDS_RECORD(VideoIconProperty)
TUNER_IF_PROXY_CDS_RECORD(VideoBZStreamProperty)
TUNER_IF_PROXY_CDS_RECORD(ProgressInfoProperty)
TUNER_IF_PROXY_CDS_RECORD(EmmMailProperty)
TUNER_IF_PROXY_CDS_RECORD(ReceiverMessageProperty)
TUNER_IF_PROXY_CDS_RECORD(AutoMessageProperty)
TUNER_IF_PROXY_CDS_RECORD(TunerInfoProperty)
TUNER_IF_PROXY_CDS_RECORD(LowLayerServiceInfoProperty)
TUNER_IF_PROXY_CDS_RECORD(NetworkInfoProperty)
TUNER_IF_PROXY_CDS_RECORD(TunerStateProperty)
TUNER_IF_PROXY_CDS_RECORD(RecErrorListProperty)
TUNER_IF_PROXY_CDS_RECORD(PlayingBroadcastStateInfo)
#undef TUNER_IF_PROXY_CDS_RECORD

// A reply list: u32 count, then the records.
template <typename T>
void WriteRecordList(DataSerializer& ds, const std::vector<T>& list) {
  uint32_t n = static_cast<uint32_t>(list.size());
  ds.Write(&n, sizeof(n));
  for (const T& r : list) WriteRecord(ds, r);
}
template <typename T>
bool ReadRecordList(DataSerializer& ds, std::vector<T>& list) {
  uint32_t n = 0;
  if (!ds.Read(&n, sizeof(n)) || n > ds.Remaining()) return false;  // each record takes a byte
  std::vector<T> out(n);
  for (T& r : out)
    if (!ReadRecord(ds, r)) return false;
  list.swap(out);
  return true;
}

}  // namespace TunerIFProxy
