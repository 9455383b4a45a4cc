#include "tuner-server/runtime/macpd/macpd_contents.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "logging/scrivel.h"
#include "platform/foundation/value.h"
#include "tuner-server/runtime/macpd/macpd_streams.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"
#include "tuner-server/runtime/macpd/ud_access.h"

using Link = UsbOstraDriverInterProcComm;

namespace {

constexpr const char kFinalUniqueId[] = "finalUniqueId";
// Set-ups of a recording tried with successive free ids while the driver answers "in use".
constexpr int kSetRecInfoAttempts = 8;
constexpr uint8_t kMaxItems = 16;

std::mutex g_month_mutex;
std::vector<KQ730_RecDateInfo_t> g_month_list;  // tmpMonthList

MacPDWrapper& W() { return MacPDWrapper::getInstance(); }

// Copies a text with the destination's size as the limit, always NUL-terminated, the rest of
// the field NUL-filled.
void CopyText(char* dst, size_t dst_size, const char* src, size_t src_size) {
  size_t n = strnlen(src, std::min(src_size, dst_size - 1));
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, dst_size - n);
}

template <size_t D, size_t S>
void CopyText(char (&dst)[D], const char (&src)[S]) {
  CopyText(dst, D, src, S);
}

template <size_t N>
void TerminateText(char (&text)[N]) {
  CopyText(text, N, text, N);
}

int32_t MapQuality(int32_t quality) { return quality >= 6 ? 1 : quality; }

// The block from the name of the title up to the three bytes at 21461 has the same layout in
// both records; it is copied whole, then its texts and table are made sound.
constexpr size_t kSharedBegin = offsetof(KQ730_ContentInfo_t, name);
constexpr size_t kSharedEnd = offsetof(KQ730_ContentInfo_t, values21461) + 3;

template <typename To, typename From>
void CopySharedBlock(const From& from, To* to) {
  std::memcpy(reinterpret_cast<uint8_t*>(to) + kSharedBegin,
              reinterpret_cast<const uint8_t*>(&from) + kSharedBegin, kSharedEnd - kSharedBegin);
  TerminateText(to->name);
  TerminateText(to->text4424);
  TerminateText(to->text4592);
  TerminateText(to->text4652);
  TerminateText(to->text18400);
  TerminateText(to->text18580);
  TerminateText(to->text19620);
  TerminateText(to->text20428);
  if (to->itemCount > kMaxItems) to->itemCount = 0;
  for (uint8_t i = 0; i < kMaxItems; ++i) {
    if (i < to->itemCount) {
      TerminateText(to->items[i].first);
      TerminateText(to->items[i].second);
    } else {
      std::memset(&to->items[i], 0, sizeof(to->items[i]));
    }
  }
}

KQ730_RecDateInfo_t DateOf(uint64_t yearAndMonth, uint32_t day) {
  KQ730_RecDateInfo_t date{};
  std::memcpy(&date, &yearAndMonth, sizeof(yearAndMonth));
  std::memcpy(reinterpret_cast<uint8_t*>(&date) + sizeof(yearAndMonth), &day, sizeof(day));
  return date;
}

RecInfo_t MakeRecInfo(uint32_t uniqueId, uint8_t isTranscode, uint8_t isCABAC, uint32_t bitrate,
                      uint32_t maxBitrate, uint32_t aveBitrate, uint32_t minBitrate,
                      int32_t dualMono, int32_t width, int32_t height, uint8_t flag) {
  RecInfo_t info{};
  info.uniqueId = uniqueId;
  info.settings.isTranscode = isTranscode != 0;
  info.settings.isCABAC = isCABAC != 0;
  info.settings.bitrate = bitrate;
  info.settings.maxBitrate = maxBitrate;
  info.settings.aveBitrate = aveBitrate;
  info.settings.minBitrate = minBitrate;
  info.settings.dualMono = MacPD_mapValue(dualMono);
  info.settings.screenWidth = width;
  info.settings.screenHeight = height;
  info.settings.forRec = false;
  info.settings.forLocalMac = false;
  info.flag = flag;
  return info;
}

}  // namespace

void MacPD_contentInfoFromDevice(const KQ730_ContentInfo_t& d, ContentInfo_t* out,
                                 bool listVariant) {
  std::memset(out, 0, sizeof(*out));
  out->uniqueId = d.uniqueId;
  CopyText(out->text4108, d.text4108);
  out->value4 = d.value4;
  out->value10 = d.value10;
  out->value8 = d.value8;
  CopyText(out->text12, d.text12);
  out->titleLength90k = d.titleLength90k;
  out->value4236 = d.value4236;
  out->value4237 = d.value4237;
  out->value4240 = d.value4240;
  out->value4244 = d.value4244;
  out->value4248 = d.value4248;
  out->value4252 = d.value4252;
  out->wave = listVariant ? MacPD_mapValue(d.wave) : d.wave;
  CopySharedBlock(d, out);
  if (listVariant) out->quality = MapQuality(out->quality);
  out->recFlag = d.recFlag;
}

void MacPD_contentInfoToDevice(const ContentInfo_t& info, KQ730_ContentInfo_t* out) {
  std::memset(out, 0, sizeof(*out));
  CopySharedBlock(info, out);
  out->quality = MapQuality(out->quality);
}

MacPDret_t MacPD_getRecDateList(KQ730_RecDateInfo_t** list, uint32_t* count) {
  if (!list || !count) return MacPD_RET_MISSING_OUTPUT;
  uint32_t n = 0;
  Link::getRecDateListCount(&n);
  *count = n;
  if (n == 0) return MacPD_RET_NOERROR;
  std::vector<KQ730_RecDateInfo_t> work(n);
  uint32_t filled = 0;
  Link::getRecDateList(n, work.data(), &filled);
  // The list may have changed since it was counted: hand out the dates that were filled.
  work.resize(std::min(filled, n));
  *count = static_cast<uint32_t>(work.size());
  std::lock_guard<std::mutex> lock(g_month_mutex);
  g_month_list = std::move(work);
  *list = g_month_list.empty() ? nullptr : g_month_list.data();
  return MacPD_RET_NOERROR;
}

MacPDret_t MacPD_closeRecDateList(void) {
  std::lock_guard<std::mutex> lock(g_month_mutex);
  g_month_list.clear();
  g_month_list.shrink_to_fit();
  return MacPD_RET_NOERROR;
}

MacPDret_t MacPD_getRecInfoList(ContentInfo_t** list, uint32_t* count) {
  return MacPD_getRecInfoListWithYearAndMonth(list, count, 0, 0);
}

MacPDret_t MacPD_getRecInfoListWithYearAndMonth(ContentInfo_t** list, uint32_t* count,
                                                uint64_t yearAndMonth, uint32_t day) {
  SMLogChar("%s Enter", __func__);
  if (!list || !count) return MacPD_RET_MISSING_OUTPUT;
  KQ730_RecDateInfo_t date = DateOf(yearAndMonth, day);
  int32_t n = Link::getRecInfoCount(date);
  // A negative count is the driver's failure, not a number of titles.
  *count = n > 0 ? static_cast<uint32_t>(n) : 0;
  if (*count == 0) {
    SMLogChar("%s Exit count = 0", __func__);
    return MacPD_RET_NOERROR;
  }
  SMLogChar("%s getRecInfoCount count = %d", __func__, n);
  std::unique_ptr<KQ730_ContentInfo_t[]> device(new (std::nothrow) KQ730_ContentInfo_t[*count]);
  if (!device) return MacPD_RET_INTERNAL_ERROR;
  uint32_t filled = 0;
  int32_t r = Link::getRecInfoList(device.get(), *count, &filled, date);
  filled = std::min(filled, *count);
  if (r != 0 || filled == 0) {
    SMLogChar("%s Exit ret = MacPD_RET_INTERNAL_ERROR", __func__);
    *count = 0;
    return MacPD_RET_INTERNAL_ERROR;
  }
  auto* out = static_cast<ContentInfo_t*>(std::calloc(filled, sizeof(ContentInfo_t)));
  if (!out) return MacPD_RET_INTERNAL_ERROR;
  for (uint32_t i = 0; i < filled; ++i) MacPD_contentInfoFromDevice(device[i], &out[i], true);
  *count = filled;
  *list = out;
  SMLogChar("%s Exit ret = MacPD_RET_NOERROR", __func__);
  return MacPD_RET_NOERROR;
}

MacPDret_t MacPD_getRecInfoListCount(uint32_t* count) {
  SMLogChar("%s Enter", __func__);
  if (!count) return MacPD_RET_MISSING_OUTPUT;
  int32_t n = Link::getRecInfoCount(KQ730_RecDateInfo_t{});
  *count = n > 0 ? static_cast<uint32_t>(n) : 0;
  SMLogChar("%s getRecInfoCount count = %d", __func__, n);
  return MacPD_RET_NOERROR;
}

MacPDret_t MacPD_getContentInfo(uint32_t uniqueId, ContentInfo_t* info) {
  SMLogChar("%s Enter uniqueId = %d", __func__, uniqueId);
  auto device = std::make_unique<KQ730_ContentInfo_t>();
  MacPDret_t r = KQ730RetToMacPDret(Link::getContentInfo(uniqueId, device.get()));
  if (r != MacPD_RET_NOERROR) return r;
  if (info) MacPD_contentInfoFromDevice(*device, info, false);
  SMLogChar("%s Exit ret = %d", __func__, r);
  return MacPD_RET_NOERROR;
}

MacPDret_t MacPD_updateContentInfo(uint32_t uniqueId, ContentInfo_t info) {
  auto device = std::make_unique<KQ730_ContentInfo_t>();
  MacPD_contentInfoToDevice(info, device.get());
  int32_t index = W().tunerIndex();
  return KQ730RetToMacPDret(
      Link::updateContentInfo(static_cast<uint32_t>(index), uniqueId, *device));
}

MacPDret_t MacPD_deleteContent(uint32_t uniqueId) {
  return MacPD_callWithTuner([&](uint32_t index) { return Link::deleteContent(index, uniqueId); });
}

MacPDret_t MacPD_deleteAllContent(void) {
  return MacPD_callWithTuner([](uint32_t index) { return Link::deleteAllContent(index); });
}

MacPDret_t MacPD_setThumbnailData(uint32_t uniqueId, const uint8_t* bytes, uint32_t length) {
  return MacPD_callWithTuner(
      [&](uint32_t index) { return Link::setThumbnailData(index, uniqueId, bytes, length); });
}

MacPDret_t MacPD_getThumbnailOfRecContent(uint32_t uniqueId, uint8_t* buffer, uint64_t length,
                                          uint64_t* outLength) {
  return KQ730RetToMacPDret(Link::getThumbnailOfRecContent(uniqueId, buffer, length, outLength));
}

MacPDret_t MacPD_adjustPcrOffset(uint32_t uniqueId, uint64_t offset, uint64_t* adjusted) {
  return MacPD_callWithTuner(
      [&](uint32_t) { return Link::adjustPcrOffset(uniqueId, offset, adjusted); });
}

MacPDret_t MacPD_setRecInfo(uint32_t* outUniqueId, uint8_t isTranscode, uint8_t isCABAC,
                            uint32_t bitrate, uint32_t maxBitrate, uint32_t aveBitrate,
                            uint32_t minBitrate, int32_t dualMono, int32_t screenWidth,
                            int32_t screenHeight, bool* outFlag, uint8_t flag) {
  SMLogChar(
      "%s Enter isTranscode = %d, isCABAC = %d, bitrate = (%u, %u, %u, %u), dualMono = %d, "
      "screen = (%d, %d)",
      __func__, isTranscode, isCABAC, bitrate, maxBitrate, aveBitrate, minBitrate, dualMono,
      screenWidth, screenHeight);
  uint32_t index = 0;
  MacPDret_t r = MacPD_linkCheck(&index);
  if (r != MacPD_RET_NOERROR) return r;
  // The other tuner server may set its recording up under the same first free id at the same
  // moment; the driver refuses the second as in use, which then takes the next free id above.
  uint32_t id = static_cast<uint32_t>(UDInteger(kFinalUniqueId));
  for (int attempt = 0; attempt < kSetRecInfoAttempts; ++attempt) {
    id = Link::searchContentInfoUniqueId(id);
    RecInfo_t info = MakeRecInfo(id, isTranscode, isCABAC, bitrate, maxBitrate, aveBitrate,
                                 minBitrate, dualMono, screenWidth, screenHeight, flag);
    r = KQ730RetToMacPDret(Link::setRecInfo(index, W().systemIndex(), info));
    if (r != MacPD_RET_CONTENT_IN_USE) break;
  }
  if (outUniqueId) *outUniqueId = id;
  SMLogChar("%s Exit ret = %d, outUniqueId = %d", __func__, r, id);
  if (r != MacPD_RET_NOERROR) return r;
  if (outFlag) *outFlag = isTranscode == 1 && W().isPassThrough();
  W().setCurRecUniqueId(static_cast<int32_t>(id));
  UDSetObject(quarn::Value(id), kFinalUniqueId);
  UDSynchronize();
  return MacPD_RET_NOERROR;
}

MacPDret_t MacPD_startRecord(void) {
  SMLogChar("%s Enter", __func__);
  MacPDret_t r = MacPD_callWithTuner(
      [](uint32_t index) { return Link::startRecord(index, W().systemIndex()); });
  SMLogChar("%s Exit ret = %d", __func__, r);
  return r;
}

MacPDret_t MacPD_stopRecord(void) {
  SMLogChar("%s Enter", __func__);
  MacPDret_t r = MacPD_callWithTuner(
      [](uint32_t index) { return Link::stopRecord(index, W().systemIndex()); });
  W().setCurRecUniqueId(-1);
  SMLogChar("%s Exit ret = %d", __func__, r);
  return r;
}

int32_t MacPD_getRecordStatus(uint32_t* source, uint32_t* serviceId, int32_t* quality) {
  if (source) *source = 0;
  if (serviceId) *serviceId = 0;
  if (quality) *quality = 0;
  if (MacPD_getTunerConnectionState() != 0) return 0;
  TunerStatus_t status{};
  if (MacPD_getStatus(&status) != MacPD_RET_NOERROR || status.recordingState == 0) return 0;
  // A recording the layer did not start, or whose title cannot be read, still reports its
  // state; only the title's details are missing.
  int32_t id = W().curRecUniqueId();
  if (id < 0) return status.recordingState;
  auto device = std::make_unique<KQ730_ContentInfo_t>();
  if (Link::getContentInfo(static_cast<uint32_t>(id), device.get()) != 0)
    return status.recordingState;
  int32_t q = MapQuality(device->quality);
  SMLogChar("%s recorgindState = %d, source = %d, serviceId = %d, quality = %d", __func__,
            status.recordingState, device->source, device->serviceId, q);
  if (source) *source = device->source;
  if (serviceId) *serviceId = device->serviceId;
  if (quality) *quality = q;
  return status.recordingState;
}

MacPDret_t MacPD_setPlayInfo(uint32_t uniqueId, uint8_t isTranscode, uint8_t isCABAC,
                             uint32_t bitrate, uint32_t maxBitrate, uint32_t aveBitrate,
                             uint32_t minBitrate, int32_t dualMono, int32_t screenWidth,
                             int32_t screenHeight) {
  RecInfo_t info = MakeRecInfo(uniqueId, isTranscode, isCABAC, bitrate, maxBitrate, aveBitrate,
                               minBitrate, dualMono, screenWidth, screenHeight, 0);
  return KQ730RetToMacPDret(
      Link::setPlayInfo(static_cast<uint32_t>(W().tunerIndex()), info));
}

MacPDret_t MacPD_startPlay(uint64_t offset90k) {
  UsbDriverSegment segment;
  MacPDret_t r = KQ730RetToMacPDret(
      Link::startPlay(static_cast<uint32_t>(W().tunerIndex()), offset90k, &segment));
  if (r == MacPD_RET_NOERROR) MacPD_openStreamSegment(kMacPDStreamPlay, segment);
  return r;
}

MacPDret_t MacPD_stopPlay(void) {
  MacPDret_t r =
      KQ730RetToMacPDret(Link::stopPlay(static_cast<uint32_t>(W().tunerIndex())));
  MacPD_discardStreamSegment(kMacPDStreamPlay);
  return r;
}

MacPDret_t MacPD_getPlayingStream(uint8_t* buffer, uint64_t length, uint64_t* count, bool flag) {
  return MacPD_readStream(kMacPDStreamPlay, &Link::getPlayStream,
                          static_cast<uint32_t>(W().tunerIndex()), flag ? 1 : 0, buffer, length,
                          count);
}
