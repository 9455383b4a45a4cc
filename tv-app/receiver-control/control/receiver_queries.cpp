// The receiver engine's queries, settings, scans and recording commands.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <vector>

#include "tv-app/receiver-control/clients/vantor_pd_layer.h"
#include "tv-app/receiver-control/control/receiver_control.h"
#include "tv-app/receiver-control/control/vantor_client.h"
#include "tv-app/receiver-control/control/vantor_observer.h"
#include "tv-app/receiver-control/scanners/channel_scanner.h"
#include "tv-app/receiver-control/scanners/history_manager.h"
#include "tv-app/receiver-control/scanners/program_scanner.h"
#include "tv-app/receiver/runtime/frequency_tr.h"
#include "tv-app/receiver/vantor/epg_event.h"

namespace {
// BroadcastWave bit -> channel-scanner wave index (-1: not one bit).
int waveIndex(int32_t wave) {
  // The switch matches whole values, not bits, so a mask with two waves falls to the default:
  // terrestrial plus BS is 1 | 2 = 3 and answers -1. Callers that need exactly one wave rely on
  // this to reject masks and zero.
  switch (wave) {
    case IReceiverParam::kWaveTerrestrial: return 0;
    case IReceiverParam::kWaveMobile: return 1;
    case IReceiverParam::kWaveBs: return 2;
    case IReceiverParam::kWaveCs: return 3;
    default: return -1;
  }
}
// Position i holds the wave whose waveIndex is i, so a loop counter over this table equals the
// scanner's wave index and the index into names_. A reordering here has to be made in waveIndex
// too, or counts and channels would be taken from different waves.
constexpr int32_t kWaveOrder[4] = {IReceiverParam::kWaveTerrestrial, IReceiverParam::kWaveMobile,
                                   IReceiverParam::kWaveBs, IReceiverParam::kWaveCs};
// A full-segment receiver takes tags 0x00-0x0F as video, a one-segment receiver only 0x81 and
// 0x82. Tag 0x81 is therefore dropped on full-segment, and tag 0x00 on one-segment.
bool tvVideoTag(uint8_t tag, bool fullseg) { return fullseg ? tag < 0x10 : (tag >= 0x81 && tag <= 0x82); }
// The two ranges overlap at 0x85 and 0x86, which count as audio for both receivers. Tag 0x10
// passes only on full-segment, tags 0x83, 0x84, 0x90 and 0x91 only on one-segment.
bool tvAudioTag(uint8_t tag, bool fullseg) {
  return fullseg ? ((tag >= 0x10 && tag <= 0x2F) || tag == 0x85 || tag == 0x86)
                 : ((tag >= 0x83 && tag <= 0x86) || tag == 0x90 || tag == 0x91);
}
}  // namespace

// ---- conversions between library records and request records ----

void ReceiverControl::channelToParam(const CVantorChannel& in, int32_t charCode, IReceiverParam::Channel& out) {
  // The record is cleared first, so nothing from an earlier answer in the same request survives in
  // fields the conversion leaves alone, such as the bytes behind a shorter name.
  out = IReceiverParam::Channel{};
  convertChannel(out, in, charCode, true, use_.standard);
}

// Unlike channelToParam, this does not clear the record first, because out.charCode is an input
// that selects the encoding of every text. Each caller must set charCode before the call.
void ReceiverControl::eventToProgram(const CEPGEvent& in, IReceiverParam::Program& out) {
  convertProgram(out, in, true, use_.standard);
}

// ---- channels ----

uint32_t ReceiverControl::getChannel(CReceiverChannel* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  ChannelScanner* scanner = client_->channelScanner();
  CVantorChannel c;
  int32_t code = 0;
  uint32_t r;
  switch (p->kind) {
    case 0: {
      const int w = waveIndex(p->wave);
      if (w < 0) return kReceiverInvalidArgument;
      if (scanner == nullptr) return kReceiverNotAvailable;
      // The scanner reports the text code of the record through code, and that code is handed on
      // to the conversion. The history and live-stream cases have no such output and pass 0, the
      // broadcast 8-unit code.
      r = scanner->getChannel(c, code, w, static_cast<uint32_t>(p->index));
      if (r != 0) return r;
      channelToParam(c, code, p->channels[0]);
      p->count = 1;
      return kReceiverOk;
    }
    case 1:
      if (history_ == nullptr) return kReceiverNotAvailable;
      r = history_->getChannel(c, static_cast<uint32_t>(p->index));
      if (r != 0) return r;
      channelToParam(c, 0, p->channels[0]);
      p->count = 1;
      return kReceiverOk;
    case 2: {
      if (scanner == nullptr) return kReceiverNotAvailable;
      // The index over all waves, in the scanner's wave order.
      uint32_t index = static_cast<uint32_t>(p->index);
      // Each wave that does not contain the index takes its count off it. With counts 30, 0, 12
      // and 5, index 35 becomes 5 after the first wave, stays 5 after the empty one and selects
      // entry 5 of wave 2. Index 47 is past the end and leaves the loop, so it is answered as an
      // invalid argument.
      for (int w = 0; w < 4; ++w) {
        // The count starts at zero for each wave because the call's return value is not looked at.
        // A wave for which nothing is written then counts as empty and the index moves on
        // unchanged.
        uint32_t n = 0;
        scanner->getChannelNums(w, &n);  // answers the count itself
        if (index < n) {
          r = scanner->getChannel(c, code, w, index);
          if (r != 0) return r;
          channelToParam(c, code, p->channels[0]);
          p->count = 1;
          return kReceiverOk;
        }
        index -= n;
      }
      return kReceiverInvalidArgument;
    }
    case 3: {
      LiveRecordStream* live = client_->liveStream();
      if (live == nullptr) return kReceiverNotAvailable;
      // The list is allocated on the heap with the nothrow form, so a shortage of memory becomes
      // an error code instead of an exception. The smart pointer releases it on each of the
      // returns below.
      std::unique_ptr<CVantorChannel[]> list(new (std::nothrow) CVantorChannel[CReceiverChannel::kMaxChannels]);
      if (!list) return kReceiverResourceFailure;
      // n goes in as the capacity of the list and comes back as the number of channels.
      uint32_t n = CReceiverChannel::kMaxChannels;
      r = live->getChannels(list.get(), n);
      if (r != 0) return r;
      // The request's channels array has exactly 27 places, so the returned number is limited
      // again before it drives the copy loop and becomes the count.
      if (n > CReceiverChannel::kMaxChannels) n = CReceiverChannel::kMaxChannels;
      for (uint32_t i = 0; i < n; ++i) channelToParam(list[i], 0, p->channels[i]);
      p->count = static_cast<int32_t>(n);
      return kReceiverOk;
    }
    default: return kReceiverInvalidArgument;
  }
}

uint32_t ReceiverControl::getChannelList(CReceiverChannelList* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  ChannelScanner* scanner = client_->channelScanner();
  if (scanner == nullptr) return kReceiverNotAvailable;
  uint32_t counts[4] = {};
  uint32_t total = 0;
  // The first pass only counts, so that one array for all the requested waves can be allocated. A
  // wave missing from the mask keeps count 0, which also makes the second pass skip it.
  for (int i = 0; i < 4; ++i) {
    if (!(p->wave & kWaveOrder[i])) continue;
    scanner->getChannelNums(waveIndex(kWaveOrder[i]), &counts[i]);  // answers the count itself
    total += counts[i];
  }
  if (total == 0) return kReceiverOk;
  auto* array = new (std::nothrow) IReceiverParam::Channel[total]();
  if (array == nullptr) return kReceiverResourceFailure;
  // The old array is released only once the new one exists, so a failed allocation leaves the
  // request as it was. The pointer must be null or come from array new of Channel: a request
  // object can be used again, but a static or stack array must not be put here.
  delete[] p->channels;
  p->channels = array;
  p->count = total;
  uint32_t r = kReceiverOk;
  uint32_t at = 0;
  // The second pass walks the waves in the same order and fills the array without gaps between
  // them, with k as the index within the wave and at as the index in the array. With counts 3, 0,
  // 2 and 0, wave 2 fills places 3 and 4.
  for (int i = 0; i < 4; ++i) {
    const int w = waveIndex(kWaveOrder[i]);
    for (uint32_t k = 0; k < counts[i] && at < p->count; ++k, ++at) {
      CVantorChannel c;
      int32_t code = 0;
      r = scanner->getChannel(c, code, w, k);
      // A channel that can't be read does not end the list. Its place stays zeroed from the
      // allocation, and at still moves on, so later channels keep their positions.
      if (r != 0) continue;
      channelToParam(c, code, array[at]);
      const DisplayNames& names = names_[w];
      // Names are matched to channels by position alone, not by service id. This holds only while
      // the scanner's list for the wave is the one set together with the names, which is why a new
      // scan drops them.
      if (names.entries != nullptr && k < names.count) {
        // The display names kept by set 219, cut to the record's fields.
        const DisplayName& d = names.entries[k];
        // The stored length can be larger than the 42-byte field, since setChannelList keeps
        // lengths up to 61. A stored 50 is reported as 42 here, which keeps the copy inside the
        // record.
        const uint32_t ts = d.tsNameLength > 42 ? 42 : d.tsNameLength;
        const uint32_t sv = d.serviceNameLength > 42 ? 42 : d.serviceNameLength;
        memcpy(array[at].tsName, d.tsName, ts);
        array[at].tsNameLength = static_cast<uint8_t>(ts);
        memcpy(array[at].serviceName, d.serviceName, sv);
        array[at].serviceNameLength = static_cast<uint8_t>(sv);
      }
    }
  }
  return r;
}

// Releases the names of one wave and resets the entry to its empty state, so a repeated call
// deletes a null pointer and does nothing. An index outside 0-3 is ignored.
void ReceiverControl::dropDisplayNames(int w) {
  if (w < 0 || w > 3) return;
  delete[] names_[w].entries;
  names_[w] = DisplayNames{};
}

uint32_t ReceiverControl::setChannelList(CReceiverChannelList* p) {
  if (p == nullptr || p->channels == nullptr) return kReceiverInvalidArgument;
  if (p->count == 0) return kReceiverBusy;
  const int w = waveIndex(p->wave);
  // The set form needs exactly one wave, so a mask of several waves is refused here, although the
  // get form accepts it.
  if (w < 0) return kReceiverBusy;
  ChannelScanner* scanner = client_->channelScanner();
  if (scanner == nullptr) return kReceiverNotAvailable;
  // Both allocations are made before the current names are touched, so running out of memory
  // leaves the wave's previous names in force. The names array is a plain pointer because names_
  // takes it over below; until then the failure path has to delete it by hand.
  std::unique_ptr<CVantorChannel[]> list(new (std::nothrow) CVantorChannel[p->count]);
  auto* names = new (std::nothrow) DisplayName[p->count]();
  if (!list || names == nullptr) {
    delete[] names;
    return kReceiverResourceFailure;
  }
  for (uint32_t i = 0; i < p->count; ++i) {
    const IReceiverParam::Channel& c = p->channels[i];
    int32_t code = 0;
    convertChannel(list[i], code, c);
    DisplayName& d = names[i];
    // A length above 61 is treated as no name at all. From 43 to 61 the length is kept but only 42
    // bytes are copied, the size of the source field: length 50 stores 50 and copies 42, length 70
    // stores 0 and copies nothing.
    d.tsNameLength = c.tsNameLength > 61 ? 0 : c.tsNameLength;
    memcpy(d.tsName, c.tsName, d.tsNameLength > 42 ? 42 : d.tsNameLength);
    d.serviceNameLength = c.serviceNameLength > 61 ? 0 : c.serviceNameLength;
    memcpy(d.serviceName, c.serviceName, d.serviceNameLength > 42 ? 42 : d.serviceNameLength);
  }
  // The earlier names of this wave are freed before the pointer is replaced, otherwise they would
  // leak. From here on names_ owns the new array until dropDisplayNames or the next list for the
  // wave.
  dropDisplayNames(w);
  names_[w].entries = names;
  names_[w].count = p->count;
  // The text code of the first channel is passed for the whole list, so a caller should give all
  // the channels of one request the same charCode. The names are already installed at this point,
  // whatever the scanner answers.
  return scanner->setChannelList(w, list.get(), p->count, p->channels[0].charCode);
}

uint32_t ReceiverControl::setAreaCode(CReceiverAreaCode* p) {
  if (p == nullptr || p->areaCode < 10 || p->areaCode > 62) return kReceiverInvalidArgument;
  ChannelScanner* scanner = client_->channelScanner();
  return scanner != nullptr ? scanner->setAreaCode(p->areaCode) : kReceiverNotAvailable;
}

uint32_t ReceiverControl::getPhysicalChannel(CReceiverPhysicalChannel* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  const uint32_t n = getChannelNumber(p->frequency);
  // The all-ones value is the converter's answer for a frequency without a channel. It is tested
  // while still unsigned, since the cast below would turn it into -1 and hand that out as a
  // channel number.
  if (n == 0xFFFFFFFFu) return kReceiverInvalidArgument;
  p->channelNumber = static_cast<int32_t>(n);
  return kReceiverOk;
}

// ---- programmes ----

uint32_t ReceiverControl::getProgram(CReceiverProgram* p) {
  if (p == nullptr || p->kind != 2) return kReceiverInvalidArgument;
  LiveRecordStream* live = client_->liveStream();
  if (live == nullptr || history_ == nullptr) return kReceiverNotAvailable;
  // The event returned by the stream is owned here and freed on each return. Without a present
  // event the whole request is refused, whereas a missing following event only makes the list
  // shorter.
  std::unique_ptr<CEPGEvent> present(live->getEventInformation());
  if (!present) return kReceiverBusy;
  if (present->status != 2) return kReceiverFailed;
  int n = 0;
  // The encoding is written before the conversion because eventToProgram reads it from the record.
  // The index is raised in the second statement only, so both work on the same entry.
  p->programs[n].charCode = IReceiverParam::kCharUtf16Le;
  eventToProgram(*present, p->programs[n++]);
  std::unique_ptr<CEPGEvent> next(live->getNextEventInformation());
  if (next && next->status == 2) {
    p->programs[n].charCode = IReceiverParam::kCharUtf16Le;
    eventToProgram(*next, p->programs[n++]);
  }
  // The request holds ten entries: further events fill what remains.
  CEPGEvent* later[CReceiverProgram::kMaxPrograms] = {};
  // The limit is what is left after the entries already filled: 8 when present and following were
  // both stored, 9 when only the present one was. This keeps n within the ten places of the
  // request.
  const uint32_t count = live->getFollowingNextEventInformation(later, CReceiverProgram::kMaxPrograms - n);
  for (uint32_t i = 0; i < count; ++i) {
    p->programs[n].charCode = IReceiverParam::kCharUtf16Le;
    eventToProgram(*later[i], p->programs[n++]);
    // The events in later are raw pointers owned by this method, so each is deleted as soon as it
    // has been converted.
    delete later[i];
  }
  p->count = n;
  return kReceiverOk;
}

uint32_t ReceiverControl::getProgramList(CReceiverProgramList* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  ProgramScanner* scanner = client_->programScanner();
  if (scanner == nullptr) return kReceiverOk;
  ProgramScanner::_EpgEvents* events = nullptr;
  // The sum is formed in 64 bits because windowStart is 64 bits wide. A start of 1700000000 and a
  // length of 86400 give an end of 1700086400.
  const int64_t end = p->windowStart + p->windowLength;
  const uint32_t r = scanner->getProgramList(0, &events, p->serviceId, 0, end, p->windowStart);
  if (r != 0) return r;
  // The event list belongs to this method from here on and is freed on each later return. The lock
  // taken below lives inside that object, so its inner block must end, and release the lock,
  // before the list goes away.
  std::unique_ptr<ProgramScanner::_EpgEvents> hold(events);
  if (events == nullptr || events->count == 0) {
    p->count = 0;
    p->programs = nullptr;
    return kReceiverOk;
  }
  // The array passes to the caller through p->programs. The pointer already in the request is
  // overwritten without being freed, so a caller that uses the object again must release the
  // earlier array first. Each element is about 27 KB, so a long window needs a large block: 100
  // events take some 2.7 MB.
  auto* programs = new (std::nothrow) IReceiverParam::Program[events->count];
  if (programs == nullptr) return kReceiverResourceFailure;
  {
    CLLocker lock(&events->lock);
    for (uint32_t i = 0; i < events->count; ++i) {
      programs[i].charCode = IReceiverParam::kCharUtf16Le;
      eventToProgram(*events->events[i], programs[i]);
    }
  }
  p->programs = programs;
  p->count = static_cast<int32_t>(events->count);
  return kReceiverOk;
}

// ---- components and captions ----

uint32_t ReceiverControl::selectComponent(bool video) {
  LiveRecordStream* live = client_->liveStream();
  StoredStream* stored = client_->storedStream();
  if (live == nullptr && stored == nullptr) return kReceiverNotAvailable;
  VantorComponent list[32];
  uint32_t count = 32;
  // The live stream is preferred when both streams exist, and the same choice is made again when
  // the component is set. count goes in as the capacity of the list and comes back as the number
  // found.
  uint32_t r = live != nullptr ? (video ? live->getVideoComponent(list, count) : live->getAudioComponent(list, count))
                               : (video ? stored->getVideoComponent(list, count) : stored->getAudioComponent(list, count));
  // A failed query is treated as an empty list, so the request ends with OK and the saved index
  // takes effect at a later selection.
  if (r != 0) count = 0;
  const bool fullseg = param_.isFullseg != 0;
  std::vector<VantorComponent> tv;
  for (uint32_t i = 0; i < count && i < 32; ++i)
    if (video ? tvVideoTag(list[i].componentTag, fullseg) : tvAudioTag(list[i].componentTag, fullseg)) tv.push_back(list[i]);
  if (tv.empty()) return kReceiverOk;
  // The index is read back from the property, not passed in, so the setters must store it before
  // they call this. It is 1-based and counts only the components that passed the tag filter.
  const uint8_t index = video ? property_.videoIndex() : property_.audioIndex();
  // With three matching components, index 2 picks the second, while 0 or 5 falls back to the
  // first. tv is known to be non-empty here, so tv[0] exists.
  const VantorComponent& pick = (index >= 1 && index <= tv.size()) ? tv[index - 1] : tv[0];
  if (live != nullptr) return video ? live->setVideoComponent(pick) : live->setAudioComponent(pick);
  return video ? stored->setVideoComponent(pick) : stored->setAudioComponent(pick);
}

uint32_t ReceiverControl::setVideoEs(CReceiverVideoEs* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  // A value of 9 or more means "keep the current choice": the stored index is read and applied
  // again. Values 1-8 replace it, and 0 is stored but answered as not implemented, without
  // touching the stream.
  const uint8_t index = p->index >= 9 ? property_.videoIndex() : p->index;
  property_.setVideoIndex(index);
  if (index == 0) return kReceiverNotImplemented;
  return selectComponent(true);
}

uint32_t ReceiverControl::setAudioEs(CReceiverAudioEs* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  // Follows the same rule as setVideoEs: 9 and above apply the stored index again, 0 is stored and
  // then answered as not implemented.
  const uint8_t index = p->index >= 9 ? property_.audioIndex() : p->index;
  property_.setAudioIndex(index);
  if (index == 0) return kReceiverNotImplemented;
  return selectComponent(false);
}

uint32_t ReceiverControl::getVideoEs(CReceiverVideoEs* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  p->index = property_.videoIndex();
  return kReceiverOk;
}
uint32_t ReceiverControl::getAudioEs(CReceiverAudioEs* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  p->index = property_.audioIndex();
  return kReceiverOk;
}
uint32_t ReceiverControl::getSubtitle(CReceiverSubtitle* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  p->selection = property_.subtitle();
  return kReceiverOk;
}
uint32_t ReceiverControl::getTextSuper(CReceiverTextSuper* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  p->selection = property_.textSuper();
  return kReceiverOk;
}
uint32_t ReceiverControl::getParentalPin(CReceiverParentalPin* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  p->pin = property_.pin();
  return kReceiverOk;
}
uint32_t ReceiverControl::getParentalAge(CReceiverParentalAge* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  p->age = property_.age();
  return kReceiverOk;
}

uint32_t ReceiverControl::setSubtitle(CReceiverSubtitle* p) {
  if (p == nullptr || p->selection > 2) return kReceiverInvalidArgument;
  // The selection is saved before a stream is looked for, so it is kept even when the answer is
  // "not available" because nothing is playing.
  property_.setSubtitle(p->selection);
  if (client_->liveStream() != nullptr) return client_->liveStream()->setSubtitle(p->selection);
  if (client_->storedStream() != nullptr) return client_->storedStream()->setSubtitle(p->selection);
  return kReceiverNotAvailable;
}

uint32_t ReceiverControl::setTextSuper(CReceiverTextSuper* p) {
  if (p == nullptr || p->selection > 2) return kReceiverInvalidArgument;
  property_.setTextSuper(p->selection);
  if (client_->liveStream() != nullptr) return client_->liveStream()->setTextSuper(p->selection);
  if (client_->storedStream() != nullptr) return client_->storedStream()->setTextSuper(p->selection);
  return kReceiverNotAvailable;
}

uint32_t ReceiverControl::getSubtitleInfo(CReceiverSubtitleInfo* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  RDefs_CaptionInfo info{};
  // The first argument picks the kind of text: 0 for captions here, 1 for superimposed text in
  // getTextSuperInfo.
  const uint32_t r = pd_->GetCaptionInfo(0, info);
  if (r == 0) {
    // The 64-bit word is split with its low half first: 0x0000000200000001 gives info[0] = 1 and
    // info[1] = 2. On an error both words of the request stay as they were.
    p->info[0] = static_cast<uint32_t>(info.info);
    p->info[1] = static_cast<uint32_t>(info.info >> 32);
  }
  return r;
}

uint32_t ReceiverControl::getTextSuperInfo(CReceiverTextSuperInfo* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  RDefs_CaptionInfo info{};
  const uint32_t r = pd_->GetCaptionInfo(1, info);
  if (r == 0) {
    p->info[0] = static_cast<uint32_t>(info.info);
    p->info[1] = static_cast<uint32_t>(info.info >> 32);
  }
  return r;
}

uint32_t ReceiverControl::setFont(CReceiverFont* p) {
  if (p == nullptr || (p->slot != 0 && p->slot != 1)) return kReceiverInvalidArgument;
  Font& f = fonts_[p->slot];
  // A slot is loaded from file once. When its data is present the path is not read, not even a
  // different one, and the bytes in memory are used again.
  if (f.data == nullptr) {
    if (p->path == nullptr) return kReceiverBusy;
    FILE* file = fopen(p->path, "rb");
    if (file == nullptr) return kReceiverBusy;
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    // An empty file, or an ftell failure answered with -1, skips the allocation. The negative
    // value must not reach the cast to size_t, where it would become a huge size.
    if (size > 0) {
      auto* data = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
      // The slot is filled only after a complete read, so f.data and f.size always describe a
      // whole file. A short read frees the buffer and leaves the slot empty, and the next request
      // tries the file again.
      if (data != nullptr && fread(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size)) {
        f.data = data;
        f.size = static_cast<size_t>(size);
      } else {
        delete[] data;
      }
    }
    fclose(file);
  }
  // The second font is only kept in memory. The first one is also handed to the platform layer, on
  // each request and not just when it was loaded.
  if (p->slot == 1) return kReceiverOk;
  return pd_->SetFontData(0, f.data, f.size);
}

// ---- parental control ----

uint32_t ReceiverControl::setParentalPin(CReceiverParentalPin* p) {
  if (p == nullptr || p->pin > 9999) return kReceiverInvalidArgument;
  // Everything below -1 is folded to -1 before the comparison, so -5 on a receiver whose stored
  // PIN is -1 counts as unchanged and ends here with OK.
  const int16_t pin = p->pin < -1 ? -1 : p->pin;
  if (pin == property_.pin()) return kReceiverOk;
  property_.setPin(pin);
  if (p->reevaluate == 0) return kReceiverOk;
  LiveRecordStream* live = client_->liveStream();
  if (live == nullptr) return kReceiverNotAvailable;
  uint8_t rating = 0;
  // When the stream can't tell the rating there is nothing to judge the lock by. The PIN is
  // already stored, so the request still succeeds.
  if (live->getParentalRating(rating) != 0) return kReceiverOk;
  return post(5, 0, rating);
}

uint32_t ReceiverControl::setParentalAge(CReceiverParentalAge* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  const int8_t age = p->age < -1 ? -1 : p->age;
  // An unchanged age ends here and does not judge the lock again. A changed age always goes on to
  // it, as there is no flag like the reevaluate of the PIN request.
  if (age == property_.age()) return kReceiverOk;
  // A value the property refuses still re-evaluates the lock.
  property_.setAge(age);
  LiveRecordStream* live = client_->liveStream();
  if (live == nullptr) return kReceiverNotAvailable;
  uint8_t rating = 0;
  if (live->getParentalRating(rating) != 0) return kReceiverOk;
  return post(5, 0, rating);
}

uint32_t ReceiverControl::executeParentalUnlock(CReceiverParentalUnlock* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  const int16_t stored = property_.pin();
  // A negative stored PIN means that none is set, and this is tested before the caller's PIN is
  // looked at. Without the two sign tests, -1 from the caller would match an unset -1 and unlock.
  if (stored < 0) return kReceiverNotAvailable;
  if (p->pin < 0) return kReceiverInvalidArgument;
  return p->pin == stored ? kReceiverOk : kReceiverFailed;
}

// ---- audio and picture ----

uint32_t ReceiverControl::setDualMono(CReceiverDualMono* p) {
  if (p == nullptr || p->output < 1 || p->output > 3) return kReceiverInvalidArgument;
  property_.setDualMono(static_cast<uint8_t>(p->output));
  return pd_->setDualMono(p->output);
}

uint32_t ReceiverControl::getDualMono(CReceiverDualMono* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  DualMonoType mode = 0;
  const uint32_t r = pd_->getDualMono(mode);
  if (r != 0) return r;
  // A mode outside 1-3 is not passed on: the call fails and output keeps its earlier value, so
  // callers see only the values setDualMono accepts.
  if (mode < 1 || mode > 3) return kReceiverResourceFailure;
  p->output = mode;
  return kReceiverOk;
}

uint32_t ReceiverControl::setMute(CReceiverMute* p) {
  return p ? pd_->setMute(p->mute != 0, p->player) : kReceiverInvalidArgument;
}
uint32_t ReceiverControl::setVolume(CReceiverVolume* p) {
  return p ? pd_->setVolume(p->volume, p->player) : kReceiverInvalidArgument;
}
uint32_t ReceiverControl::setAudioDelay(CReceiverAudioDelay* p) {
  return p ? pd_->setAudioDelay(p->delay) : kReceiverInvalidArgument;
}
uint32_t ReceiverControl::setAudioStereoMode(CReceiverAudioStereoMode* p) {
  return p ? pd_->SetAudioStereoMode(p->mode) : kReceiverInvalidArgument;
}
uint32_t ReceiverControl::setMovieQualityImprovement(CReceiverMovieQualityImprovement* p) {
  return p ? pd_->setMovieQualityImprovement(p->first != 0, p->second != 0) : kReceiverInvalidArgument;
}
uint32_t ReceiverControl::setFullhdRendering(CReceiverFullhdRendering* p) {
  return p ? pd_->setFullhdRendering(p->flag != 0) : kReceiverInvalidArgument;
}

uint32_t ReceiverControl::setSurface(CReceiverSurface* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  auto rect = [](const CURect& r) {
    RectPoint out{};
    // The two rectangle types are unrelated, so the bytes are copied up to the smaller size, and
    // anything left in the target stays zero. This depends on both having their coordinates in the
    // same order.
    memcpy(&out, &r, sizeof(out) < sizeof(r) ? sizeof(out) : sizeof(r));
    return out;
  };
  const RectPoint zero{};
  switch (p->kind) {
    case 1:
    case 5:
      return pd_->SetSurface(p->kind, p->target, rect(p->rects[0]), rect(p->rects[1]), rect(p->rects[2]), p->value, 0,
                             0, 0);
    case 2:
    case 3:
      // For kinds 2, 3 and 6 the request's first rectangle goes into the second rectangle
      // argument, and the other two are zero. Kinds 1 and 5 pass their three rectangles straight
      // through.
      return pd_->SetSurface(p->kind, p->target, zero, rect(p->rects[0]), zero, 0, p->captionLayout, 0, 0);
    case 6:
      return pd_->SetSurface(p->kind, p->target, zero, rect(p->rects[0]), zero, 0, p->captionLayout,
                             static_cast<uint32_t>(p->extra[0]), static_cast<uint32_t>(p->extra[1]));
    default: return kReceiverInvalidArgument;
  }
}

uint32_t ReceiverControl::executeRepaintVideo(CReceiverRepaintVideo*) { return pd_->RepaintVideo(); }

uint32_t ReceiverControl::getPcr(CReceiverPCR* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  return pd_->GetPCR(&p->pcr);
}

uint32_t ReceiverControl::setInternalNotify(CReceiverInternalNotify* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (p->flag == 1) return kReceiverNotSupported;
  return p->flag == 0 ? pd_->SendFirstFrameDisplayedOneseg() : kReceiverInvalidArgument;
}

uint32_t ReceiverControl::setTunerModule(CReceiverTunerModule* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  pd_->SetTunerOptionalObject(p->transport);
  return kReceiverOk;
}

// ---- tuner ----

uint32_t ReceiverControl::getAntennaLevel(CReceiverAntennaLevel* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (p->mode == 0) {
    uint32_t level = 0;
    // A failed level query leaves the old level in the request and is not reported. The answer of
    // this mode is that of the lock query below alone.
    if (pd_->getAntennaLevel(level) == 0) p->level = static_cast<int32_t>(level);
    bool locked = false;
    const uint32_t r = pd_->getSynchronous(locked);
    if (r == 0) p->synchronised = locked ? 1 : 0;
    return r;
  }
  if (p->mode == 1) {
    char text[1024] = {};
    uint32_t length = 0;
    const uint32_t r = pd_->getAntennaLevelDetail(sizeof(text), text, &length);
    if (r == 0) {
      // The length is limited to 1023 so that the terminating zero written below still fits the
      // 1024-byte field. A reported length of 2000 is copied as 1023 bytes.
      if (length >= sizeof(text)) length = sizeof(text) - 1;
      memcpy(p->detail, text, length);
      p->detail[length] = 0;
      p->detailLength = static_cast<int32_t>(length);
    }
    return r;
  }
  return kReceiverInvalidArgument;
}

uint32_t ReceiverControl::getTunerAdvancedSetting(CReceiverTunerAdvancedSetting* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  // Items 4 and 5 write through pointers supplied by the caller, which must stay valid for the
  // call. Item 6 writes into the request itself, and only on success.
  switch (p->item) {
    case 4:
      if (p->antenna == nullptr) return kReceiverNotAvailable;
      return pd_->GetAntenna(p->antenna);
    case 5:
      if (p->lna == nullptr) return kReceiverNotAvailable;
      return pd_->GetExtLNA(p->lna);
    case 6: {
      bool exists = false;
      const uint32_t r = pd_->GetExternalAntennaExisting(&exists);
      if (r == 0) p->externalAntenna = exists ? 1 : 0;
      return r;
    }
    default: return kReceiverInvalidArgument;
  }
}

uint32_t ReceiverControl::setTunerAdvancedSetting(CReceiverTunerAdvancedSetting* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  switch (p->item) {
    case 0: return p->flag ? pd_->SetRS(*p->flag != 0) : kReceiverInvalidArgument;
    case 1: return p->flag ? pd_->SetLog(*p->flag != 0) : kReceiverInvalidArgument;
    case 2: return p->antenna ? pd_->SetAntenna(*p->antenna) : kReceiverInvalidArgument;
    case 3: return p->lna ? pd_->SetExtLNA(*p->lna) : kReceiverInvalidArgument;
    default: return kReceiverInvalidArgument;
  }
}

// ---- scans ----

uint32_t ReceiverControl::executeChannelScan(CReceiverChannelScan* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  ChannelScanner* scanner = client_->channelScanner();
  if (scanner == nullptr) return kReceiverNotAvailable;
  // Stop and cancel are handled before the running checks below, because they must work while the
  // scan itself is running. Both set the tuning type back to 0, whatever the scanner answers.
  if (p->action == 3 || p->action == 2) {
    const uint32_t r = p->action == 3 ? scanner->stop() : scanner->cancel();
    pd_->SetTunningType(0);
    return r;
  }
  if (p->action != 1) return kReceiverInvalidArgument;
  // A live or stored stream is ended to make way for the scan. The second test then covers all the
  // activity bits in 0x7F, so any other activity, or a stream that did not end, gives the busy
  // answer.
  if (client_->isRunning(VantorClient::kLive | VantorClient::kStored)) client_->cancelForcibly();
  if (client_->isRunning(0x7F)) return kReceiverBusy;
  if (p->waveMask & IReceiverParam::kWaveTerrestrial) {
    scanner->prepare(0, p->firstValue, p->channels, p->channelCount, false, false);
    // The scan will build a new channel list for this wave. Names kept from setChannelList are
    // matched by position and would end up on the wrong channels.
    dropDisplayNames(0);
  }
  if (p->waveMask & IReceiverParam::kWaveMobile) {
    scanner->prepare(1, p->firstValue, p->channels, p->channelCount, false, false);
    dropDisplayNames(1);
  }
  if (p->waveMask & IReceiverParam::kWaveBs) {
    // BS and CS take no channel list from the request: -1 and a null list are passed, and the
    // caller's firstValue, channels and channelCount are not used.
    scanner->prepare(2, -1, nullptr, 0, false, false);
    dropDisplayNames(2);
  }
  if (p->waveMask & IReceiverParam::kWaveCs) {
    scanner->prepare(3, -1, nullptr, 0, false, false);
    dropDisplayNames(3);
  }
  // The tuning type is set before the scanner starts, so it is in effect for the first channel. It
  // is 1 for a scan, 2 for a search and 0 after a stop or cancel.
  pd_->SetTunningType(1);
  return scanner->start();
}

uint32_t ReceiverControl::executeChannelSearch(CReceiverChannelSearch* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  ChannelScanner* scanner = client_->channelScanner();
  if (scanner == nullptr) return kReceiverNotAvailable;
  if (p->action == 3 || p->action == 2) {
    const uint32_t r = p->action == 3 ? scanner->stop() : scanner->cancel();
    pd_->SetTunningType(0);
    return r;
  }
  if (p->action != 1) return kReceiverInvalidArgument;
  if (client_->isRunning(VantorClient::kLive | VantorClient::kStored)) client_->cancelForcibly();
  if (client_->isRunning(0x7F)) return kReceiverBusy;
  if (p->waveMask & IReceiverParam::kWaveTerrestrial) {
    // The range test keeps the wrap below correct, since it looks for exactly 52 or 13. A start
    // outside the range would never meet its turning point in time.
    if (p->startChannel < 13 || p->startChannel > 52) return kReceiverNotSupported;
    // 40 terrestrial channels from the start channel, wrapping between 13 and 52.
    uint32_t list[40];
    int32_t c = p->startChannel;
    // The loop visits each of the 40 channels once, beginning with the start channel itself. From
    // 51 with direction 0 the order is 51, 52, 13, 14 and so on up to 50; with any other direction
    // it is 51, 50 and down to 13, then 52.
    for (int i = 0; i < 40; ++i) {
      list[i] = getFrequency(static_cast<uint32_t>(c));
      if (p->direction == 0)
        c = c == 52 ? 13 : c + 1;
      else
        c = c == 13 ? 52 : c - 1;
    }
    scanner->prepare(0, p->firstValue, list, 40, true, p->last != 0);
  } else if ((p->waveMask & IReceiverParam::kWaveBs) || names_[2].entries != nullptr) {
    return kReceiverNotSupported;
  }
  pd_->SetTunningType(2);
  return scanner->start();
}

uint32_t ReceiverControl::executeEpgScan(CReceiverEpgScan*) { return kReceiverNotSupported; }

// ---- recording storage ----

uint32_t ReceiverControl::getSdContent(CReceiverSdContent* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (p->medium != kMediumSd && p->medium != kMediumFileSystem) return kReceiverOk;
  const bool sd = p->medium == kMediumSd;
  const StorageType storage = static_cast<StorageType>(p->storageHandle);
  // The refresh comes first because the count and the records read below are addressed by index
  // and must describe the medium as it is now.
  if ((sd ? pd_->SdRefresh(storage) : pd_->FSRefresh(storage)) != 0) return kReceiverNotAvailable;
  uint32_t count = 0;
  uint32_t r = sd ? pd_->GetSdNumOfProgram(storage, &count) : pd_->GetFSNumOfProgram(storage, &count);
  if (r != 0) return r;
  if (sd) {
    // An empty medium still gets an array of one zeroed record, so recordings is non-null after
    // success and count alone tells whether there are entries. The caller has to release it as the
    // record type of the medium, since the field is a void pointer.
    auto* records = new (std::nothrow) RDefs_SdProgramInfo[count == 0 ? 1 : count]();
    if (records == nullptr) return kReceiverResourceFailure;
    for (uint32_t i = 0; i < count; ++i)
      if ((r = pd_->GetSdProgramInfo(i, &records[i])) != 0) {
        // One unreadable record gives up the whole list. The request's pointer and count are
        // written only after the last record, so they keep their earlier values.
        delete[] records;
        return r;
      }
    p->recordings = records;
  } else {
    auto* records = new (std::nothrow) RDefs_FSRecProgramInfo[count == 0 ? 1 : count]();
    if (records == nullptr) return kReceiverResourceFailure;
    for (uint32_t i = 0; i < count; ++i)
      if ((r = pd_->GetFSProgramInfo(i, &records[i])) != 0) {
        delete[] records;
        return r;
      }
    p->recordings = records;
  }
  p->count = static_cast<int32_t>(count);
  return kReceiverOk;
}

uint32_t ReceiverControl::getSdCardInfo(CReceiverSdCardInfo* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (p->medium != kMediumSd && p->medium != kMediumFileSystem) return kReceiverOk;
  if (p->state == nullptr) return kReceiverInvalidArgument;
  const StorageType storage = static_cast<StorageType>(p->storageHandle);
  auto* state = static_cast<RDefs_SdCardState*>(p->state);
  if (p->medium == kMediumSd) {
    const uint32_t r = pd_->SdRefresh(storage);
    // A busy SD card is accepted here, so its state can still be asked for then. The file-system
    // medium, and getSdContent for both media, refuse every refresh error.
    if (r != 0 && r != kReceiverBusy) return kReceiverNotAvailable;
    return pd_->GetSdCardState(state);
  }
  if (pd_->FSRefresh(storage) != 0) return kReceiverNotAvailable;
  return pd_->GetFSDeviceState(state);
}

uint32_t ReceiverControl::getSdCardLimitedInfo(CReceiverSdCardLimitedInfo* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (p->medium != kMediumSd && p->medium != kMediumFileSystem) return kReceiverOk;
  RDefs_SdLimitedState state{};
  const StorageType storage = static_cast<StorageType>(p->storageHandle);
  const uint32_t r = p->medium == kMediumSd ? pd_->GetSdCardLimitedState(&state, storage)
                                            : pd_->GetFSDeviceLimitedState(&state, storage);
  if (r == 0) {
    p->limits[0] = state.state;
    p->limits[1] = static_cast<uint32_t>(state.value1);
    p->limits[2] = static_cast<uint32_t>(state.value2);
  }
  return r;
}

uint32_t ReceiverControl::executeSdEditContent(CReceiverSdEditContent* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (p->medium != kMediumSd && p->medium != kMediumFileSystem) return kReceiverNotSupported;
  if (p->action < 0 || p->action > 2) return kReceiverNotSupported;
  const bool sd = p->medium == kMediumSd;
  const StorageType storage = static_cast<StorageType>(p->storageHandle);
  if ((sd ? pd_->SdRefresh(storage) : pd_->FSRefresh(storage)) != 0) return kReceiverNotAvailable;
  const uint32_t index = static_cast<uint32_t>(p->index);
  switch (p->action) {
    case 0: {
      if (p->record == nullptr) return kReceiverInvalidArgument;
      // What record points to depends on the action: title information for a rename, a single byte
      // holding the protection type for write-protect, and nothing for a delete, which does not
      // read it.
      const auto* ext = static_cast<const RDefs_SdExtInfo*>(p->record);
      return sd ? pd_->SetSdNewTitleName(index, ext) : pd_->SetFSNewTitleName(index, ext);
    }
    case 1: return sd ? pd_->DeleteSdProgram(index, storage) : pd_->DeleteFSProgram(index, storage);
    default: {
      if (p->record == nullptr) return kReceiverInvalidArgument;
      const auto protect = static_cast<RDefs_WriteProtectType>(*static_cast<const uint8_t*>(p->record));
      return sd ? pd_->SetSdWriteProtect(index, storage, protect) : pd_->SetFSWriteProtect(index, storage, protect);
    }
  }
}

uint32_t ReceiverControl::setSdRootPath(CReceiverSdRoot* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  // A root path selects the SD set-up and wins over fsSetup when both are given. The file-system
  // set-up takes two steps, and the path is passed on only if the initialisation succeeded.
  if (p->rootPath != nullptr) return pd_->SdInitialize(p->rootPath);
  if (p->fsSetup == nullptr) return kReceiverInvalidArgument;
  const auto* setup = static_cast<const RDefs_FSRecInitInfo*>(p->fsSetup);
  const uint32_t r = pd_->FSInitialize(setup);
  if (r != 0) return r;
  return pd_->SetFullsegInitializePath(setup->path);
}

uint32_t ReceiverControl::executeRecord(CReceiverRecord* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (p->medium == kMediumFileSystem) {
    if (p->action == 0 && (p->storageType == 1 || p->storageType == 2)) {
      if (p->fsStart == nullptr) return kReceiverInvalidArgument;
      uint32_t detail = 0;
      const uint32_t r = pd_->StartFSRecord(static_cast<const RDefs_FSRecStartInfo*>(p->fsStart), property_.serviceId(),
                                            static_cast<StorageType>(p->storageType), &detail);
      // Details 2-4 are refusals with a code of their own, built from the detail, and anything
      // else returns the platform's answer. The SD branch does the same for 2-5 and passes false
      // as the first argument.
      if (r != 0) return (detail >= 2 && detail <= 4) ? receiverRecordStartRefused(true, detail) : r;
      // The recording state is set only after the platform has started, so a refused start leaves
      // it alone. The second value tells the two media apart: 1 here, 0 for an SD recording.
      property_.setIsRecording(1, 1);
      return kReceiverOk;
    }
    if (p->action == 1) {
      if (p->fsEnd == nullptr) return kReceiverInvalidArgument;
      // The state is cleared before the platform is asked to stop, so it reads as not recording
      // even if the stop answers an error.
      property_.setIsRecording(0, 0);
      return pd_->StopFSRecord(static_cast<const RDefs_FSRecEndInfo*>(p->fsEnd));
    }
    return kReceiverNotSupported;
  }
  if (p->medium == kMediumSd && (p->storageType == 1 || p->storageType == 2)) {
    const StorageType storage = static_cast<StorageType>(p->storageType);
    if (p->action == 1) {
      if (p->sdEnd == nullptr) return kReceiverInvalidArgument;
      property_.setIsRecording(0, 0);
      return pd_->StopSdRecord(static_cast<const RDefs_SdRecEndInfo*>(p->sdEnd), storage);
    }
    if (p->action == 0) {
      if (p->sdStart == nullptr) return kReceiverInvalidArgument;
      // On a one-segment selection the recording follows the current service's low three bits.
      uint32_t serviceId = p->serviceId;
      const uint16_t current = property_.serviceId();
      // Only the low three bits are replaced and the upper bits of the request stay. A requested
      // service 1048 (low bits 0) with a current service of 1434 (low bits 2) becomes 1050.
      if (property_.oneSeg() != 0 && (serviceId & 7) != (current & 7u))
        serviceId = (serviceId & ~7u) | (current & 7u);
      uint32_t detail = 0;
      const uint32_t r =
          pd_->StartSdRecord(static_cast<const RDefs_SdRecStartInfo*>(p->sdStart), serviceId, storage, &detail);
      if (r != 0) return (detail >= 2 && detail <= 5) ? receiverRecordStartRefused(false, detail) : r;
      property_.setIsRecording(1, 0);
      return kReceiverOk;
    }
  }
  return kReceiverNotSupported;
}

// ---- fixed answers ----

uint32_t ReceiverControl::getCaAlternative(IReceiverParam*) { return kReceiverNotSupported; }
uint32_t ReceiverControl::getBroadcastMail(IReceiverParam*) { return 0xC0040001u; }
uint32_t ReceiverControl::getBoard(IReceiverParam*) { return kReceiverNotSupported; }
uint32_t ReceiverControl::getLogo(CReceiverLogo*) { return kReceiverNotSupported; }
uint32_t ReceiverControl::getTranscodeSettings(CReceiverTranscodeSettings*) { return kReceiverNotSupported; }
// This and the other requests below that answer OK do nothing at all: the parameter is not read or
// written, so even a null one succeeds, and output fields keep what the caller put there.
uint32_t ReceiverControl::getIsBmlDataReceiving(CReceiverIsBmlDataReceiving*) { return kReceiverOk; }
uint32_t ReceiverControl::getAreaCode(CReceiverAreaCode*) { return kReceiverNotSupported; }
uint32_t ReceiverControl::getRemoteControlStatus(CReceiverRemoteControlStatus*) { return kReceiverNotSupported; }
uint32_t ReceiverControl::getEmmMail(IReceiverParam*) { return kReceiverNotSupported; }
uint32_t ReceiverControl::setRemoteControlAccount(CReceiverRemoteControlAccount*) { return kReceiverNotSupported; }
uint32_t ReceiverControl::setEmmMail(IReceiverParam*) { return kReceiverNotSupported; }
uint32_t ReceiverControl::setAttenuator(IReceiverParam*) { return kReceiverNotSupported; }
uint32_t ReceiverControl::setBmlControl(CReceiverBml*) { return kReceiverOk; }
uint32_t ReceiverControl::setBmlKey(CReceiverBmlKey*) { return kReceiverOk; }
uint32_t ReceiverControl::setBmlTouch(CReceiverBmlTouch*) { return kReceiverOk; }
uint32_t ReceiverControl::setBmlConfirm(CReceiverBmlConfirm*) { return kReceiverOk; }
uint32_t ReceiverControl::setBmlCloseInputText(CReceiverBmlCloseInputText*) { return kReceiverOk; }
uint32_t ReceiverControl::setBmlRAMPath(CReceiverBmlRAMPath*) { return kReceiverOk; }
uint32_t ReceiverControl::setFirstRequiredInfo(CReceiverBmlFirstRequiredInfo*) { return kReceiverOk; }
uint32_t ReceiverControl::setCurrentPosition(CReceiverBmlCurrentPosition*) { return kReceiverOk; }
uint32_t ReceiverControl::setBmlRAMAudio(CReceiverRamAudio*) { return kReceiverOk; }
uint32_t ReceiverControl::setBmlTVlinkRegister(CReceiverBMLTvlinkRegister*) { return kReceiverOk; }
uint32_t ReceiverControl::setBmlAuthorization(CReceiverBmlAuthorization*) { return kReceiverOk; }
uint32_t ReceiverControl::setFilePath(CReceiverFilePath*) { return kReceiverOk; }
uint32_t ReceiverControl::executeBoardScan(IReceiverParam*) { return kReceiverNotSupported; }
uint32_t ReceiverControl::executeBmlTvLink(CReceiverBmlTvLink*) { return kReceiverOk; }
uint32_t ReceiverControl::executeBmlOperateRAM(CReceiverBMLOperateRAM*) { return kReceiverOk; }
uint32_t ReceiverControl::executeDeleteNvram(CReceiverDeleteNvram*) { return kReceiverOk; }

uint32_t ReceiverControl::setSegmentState(CReceiverSegmentChange* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  // For any other receiver type the request is accepted without effect, and neither the mode nor
  // the platform is touched.
  if (param_.type != 259) return kReceiverOk;
  // The same state makes one receiver main and can make the other one sub, so the test depends on
  // which kind this receiver is. The result is turned round for the mode: main gives 0, sub gives
  // 1.
  const bool main = param_.isFullseg != 0 ? IsMainFullseg(p->state) : IsMainOneseg(p->state);
  const int32_t mode = main ? 0 : 1;
  {
    // The lock covers only the write of the shared field. It is released at the end of the inner
    // block, so the calls into the client and the platform layer run without it.
    Lock hold(init_lock_);
    param_.isSub = mode;
  }
  client_->SetOperationMode(mode);
  return pd_->setSegmentState(p->state, p->flag != 0);
}
