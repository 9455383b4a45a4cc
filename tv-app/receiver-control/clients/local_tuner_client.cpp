#include "tv-app/receiver-control/clients/local_tuner_client.h"

#include "tv-app/receiver-control/clients/sl_client_builder.h"
#include "tv-app/receiver/runtime/frequency_tr.h"

namespace {

constexpr uint32_t kBadArgument = 0xC0010004u;
constexpr uint32_t kNoTuner = 0xC0010005u;
constexpr uint32_t kOutOfRange = 0xC0010008u;

uint32_t map(StreamResult r) { return SLClientBuilder::GetVantorErrorCode(static_cast<int>(r)); }

}  // namespace

LocalTunerClient::LocalTunerClient(ILocalTuner* tuner) : tuner_(tuner) {
  if (tuner_) tuner_->AddRef();
}

LocalTunerClient::~LocalTunerClient() {
  if (tuner_) tuner_->Release();
}

uint32_t LocalTunerClient::GetVantorErrorCode(int result) { return SLClientBuilder::GetVantorErrorCode(result); }

uint32_t LocalTunerClient::Init() { return tuner_ ? map(tuner_->Init()) : kNoTuner; }
uint32_t LocalTunerClient::Terminate() { return tuner_ ? map(tuner_->Terminate()) : kNoTuner; }

uint32_t LocalTunerClient::GetSyncState(bool& locked) {
  if (!tuner_) return kNoTuner;
  int32_t value = 0;
  const uint32_t r = map(tuner_->GetSyncState(&value));
  locked = value != 0;
  return r;
}

uint32_t LocalTunerClient::GetSignalLevel(uint32_t& level) {
  if (!tuner_) return kNoTuner;
  return map(tuner_->GetSignalLevel(&level));
}

uint32_t LocalTunerClient::GetSignalLevel(TunerSignalLevel& out) {
  if (!tuner_) return kNoTuner;
  ILocalTunerInfo info{};
  const StreamResult r = tuner_->GetTunerInfo(&info);
  if (StreamSucceeded(r)) out = TunerSignalLevel{info.cn, info.errorRate1, info.errorRate2, info.signalLevel};
  return map(r);
}

uint32_t LocalTunerClient::SetChannel(bool mode, LocalTunerChannel& ch) {
  if (!tuner_) return kNoTuner;
  int32_t number = 0;
  if (ch.tunerKind == 1) {
    const uint32_t n = getChannelNumber(static_cast<uint32_t>(ch.frequency));
    if (n == 0xFFFFFFFFu) return kBadArgument;
    number = static_cast<int32_t>(n);
  }
  const ILocalTunerChannelInfo info{mode ? 1 : 0, number, ch.frequency, ch.id2, 0};
  return map(tuner_->SetChannel(info));
}

uint32_t LocalTunerClient::GetAntennaLevelDetail(uint32_t max, char* text, uint32_t* length) {
  if (!tuner_) return kNoTuner;
  return map(tuner_->GetReceivingSensitivityInfo(max, reinterpret_cast<uint8_t*>(text), length));
}

uint32_t LocalTunerClient::SetRS(bool on) { return tuner_ ? map(tuner_->SetRS(on)) : kNoTuner; }
uint32_t LocalTunerClient::SetLog(bool on) { return tuner_ ? map(tuner_->SetLog(on)) : kNoTuner; }

uint32_t LocalTunerClient::SetAntenna(RDefs_AntennaType a) {
  if (!tuner_) return kNoTuner;
  if (a > 3) return kBadArgument;
  return map(tuner_->SetAntenna(static_cast<ILocalTunerAntennaType>(a)));
}

uint32_t LocalTunerClient::SetExtLNA(RDefs_LNAMode m) {
  if (!tuner_) return kNoTuner;
  if (m > 2) return kBadArgument;
  return map(tuner_->SetExtLNA(static_cast<ILocalTunerLNAMode>(m)));
}

uint32_t LocalTunerClient::GetAntenna(RDefs_AntennaType* a) {
  if (!tuner_) return kNoTuner;
  if (!a) return kBadArgument;
  ILocalTunerAntennaType v = 0;
  const StreamResult r = tuner_->GetAntenna(&v);
  if (StreamFailed(r)) return map(r);
  if (v < 0 || v > 3) return kOutOfRange;
  *a = static_cast<RDefs_AntennaType>(v);
  return 0;
}

uint32_t LocalTunerClient::GetExtLNA(RDefs_LNAMode* m) {
  if (!tuner_) return kNoTuner;
  if (!m) return kBadArgument;
  ILocalTunerLNAMode v = 0;
  const StreamResult r = tuner_->GetExtLNA(&v);
  if (StreamFailed(r)) return map(r);
  if (v < 0 || v > 2) return kOutOfRange;
  *m = static_cast<RDefs_LNAMode>(v);
  return 0;
}

uint32_t LocalTunerClient::GetExternalAntennaExisting(bool* exists) {
  if (!tuner_) return kNoTuner;
  return map(tuner_->GetExternalAntennaExisting(exists));
}

uint32_t LocalTunerClient::SetTunerOptionalObject(void* object) {
  if (!tuner_) return kNoTuner;
  return map(tuner_->SetTunerOptionalObject(object));
}
