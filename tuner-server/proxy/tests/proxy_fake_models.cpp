#include "tuner-server/proxy/tests/proxy_fake_models.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tuner-server/events/model_event.h"
#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/proxy/models/model_services.h"

namespace proxy_fakes {

Models& models() {
  static Models m;
  return m;
}

void reset() {
  Models& m = models();
  std::lock_guard<std::mutex> g(m.lock);
  m.forwarded_eit.clear();
  m.epg_result = 0;
  m.report_fd = -1;
  m.service_list.clear();
  m.list_releases = 0;
  m.reservations.clear();
  m.create_result = m.create_error = 0;
  m.raise_result = 0;
  m.raises = 0;
  m.chunks.clear();
  m.next_chunk = 0;
  m.stream_priority = 5;
  m.opens = 0;
}

}  // namespace proxy_fakes

using proxy_fakes::models;

extern "C" {

uint32_t DRTPF_Model_EPG_SendEvent(const _event_t* event) {
  const _event_t& ev = *event;
  auto* eit = reinterpret_cast<_eit_t*>(ev.params[1]);
  TunerIFProxy::DataSerializer ds;
  WriteDataSerializeByEitUpdate(eit, static_cast<uint8_t>(ev.params[0]), &ds);
  TunerIFProxy_FreeEitRecord(eit);
  auto& m = models();
  std::lock_guard<std::mutex> g(m.lock);
  m.forwarded_eit.push_back(ds.Bytes());
  if (m.report_fd >= 0) {
    std::string hex;
    char b[3];
    for (uint8_t c : m.forwarded_eit.back()) {
      std::snprintf(b, sizeof(b), "%02x", c);
      hex += b;
    }
    hex += "\n";
    if (write(m.report_fd, hex.data(), hex.size()) < 0) _exit(98);
  }
  return ev.header.type == kForwardedEitEventType ? m.epg_result : 0x80000001u;
}

uint32_t DRTPF_Model_DtvScanner_GetServiceList(const uint8_t** list, uint8_t) {
  auto& m = models();
  *list = m.service_list.empty() ? nullptr : m.service_list.data();
  return 0;
}
void DRT_Model_DtvScanner_ReleaseServiceList(void) { models().list_releases++; }

uint32_t X_ScheduledRecordingAdaptor_CreateCopiedReservationList(RESERVATION_INFO_T** records,
                                                                 uint32_t* count) {
  auto& m = models();
  *count = static_cast<uint32_t>(m.reservations.size() / kReservationInfoSize);
  *records = static_cast<RESERVATION_INFO_T*>(std::malloc(m.reservations.size() + 1));
  if (!m.reservations.empty()) std::memcpy(*records, m.reservations.data(), m.reservations.size());
  return 0;
}

void RESERVATION_INFO_T2X_ScheduledRecordingItem(const RESERVATION_INFO_T* in,
                                                 X_ScheduledRecordingItem* out) {
  std::memset(out, 0, kScheduledRecordingItemSize);
  std::memcpy(out, in, 4);
}

uint32_t X_ScheduledRecordingAdaptor_CreateRecordScheduleInternal(X_ScheduledRecordingItem*,
                                                                  uint32_t*, uint32_t* error) {
  *error = models().create_error;
  return models().create_result;
}

// The recorder's title data: a memory file holding "title-data".
int32_t DRTPF_Model_Recorder_GetTitleDataSmFd(void) {
  static int fd = -1;
  if (fd < 0) {
    fd = memfd_create("title", MFD_CLOEXEC);
    if (fd < 0 || write(fd, "title-data", 10) != 10) return -1;
  }
  return fd;
}

uint32_t X_ScheduledRecordingAdaptor_RaiseStateChange(void) {
  models().raises++;
  return models().raise_result;
}

}  // extern "C"

// ---- Contents controller ----
namespace {

uint32_t fake_can_open(void*, const char* url, uint32_t, uint8_t* can_open, uint8_t* can_yield,
                       int64_t*) {
  *can_open = std::strncmp(url, "live://", 7) == 0;
  *can_yield = 0;
  return 0;
}
uint32_t fake_open(void*, const char* url, uint32_t, uint32_t, uint32_t* handle, int32_t,
                   int32_t, uint32_t) {
  if (std::strncmp(url, "live://", 7) != 0) return 3;
  models().opens++;
  *handle = 77;
  return 0;
}
uint32_t fake_seek(void*, uint32_t*) { return 0; }
uint32_t fake_read(void*, TunerIFProxyChunk* chunk, uint32_t* size, uint32_t* value,
                   TunerIFProxyStreamAttribute* attribute, uint32_t priority) {
  auto& m = models();
  if (priority != m.stream_priority) return 8;
  attribute->word1 = 3;
  attribute->word2 = 1;
  *value = 0;
  if (m.next_chunk >= m.chunks.size()) {
    *size = 0;
    return 0;
  }
  const auto& c = m.chunks[m.next_chunk++];
  chunk->data = c.data();
  chunk->length = static_cast<uint32_t>(c.size());
  return 0;
}
uint32_t fake_close(void*, uint32_t handle, uint32_t) { return handle == 77 ? 0 : 4; }
uint32_t fake_plain(void*) { return 0; }
uint32_t fake_parse(void*, const char*, void* info) {
  std::memset(info, 0xAB, kUrlInformationSize);
  return 0;
}
uint32_t fake_try_lock(void*, bool flag, uint32_t* value) {
  *value += flag ? 1 : 0;
  return 0;
}

const ContentsControllerAdaptorInterface kAdaptor = {
    fake_try_lock, fake_can_open, fake_open,  fake_seek,  fake_read,
    fake_close,    fake_plain,    fake_plain, fake_parse,
};

}  // namespace

extern "C" const ContentsControllerAdaptorInterface* ContentsControllerAdaptor_GetInterface(void) {
  return &kAdaptor;
}
