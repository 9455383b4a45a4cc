// The platform (PD) layer as the receiver library's section managers and core components see
// it: the reference-counted layer interface IPDLayer, which hands out device interfaces, the
// section demuxer IPDSectionDemuxer, its filter handle IPDSectionFilter, and the observer
// IPDFilterObserver that a filter delivers its sections to, and the output controls (the stream
// devices are in pd_devices.h). The platform layer implements them; the library only calls them.
//
// Filter arrays: value, mask and mode are kPDFilterBytes bytes each; byte i stands for byte i of
// the section header (byte 0 the table id, bytes 3 and 4 the table id extension).
//
// Lifetime: every object handed out by a query carries one reference, which the caller gives
// back with release(). A filter lives from createFilter to destroyFilter at its demuxer; its
// observer must outlive the filter's stop.
#pragma once

#include <stdint.h>

// Section types 0 to 34 (the section server's proxies are indexed by them).
enum VantorSectionType : int32_t {
  kSectionPat = 0,
  kSectionCat = 1,
  kSectionPmt = 2,
  kSectionNit = 3,
  kSectionSdtActual = 4,
  kSectionSdtOther = 5,
  kSectionEitPfActual = 6,
  kSectionEitPfOther = 7,
  kSectionEitScheduleActual = 8,          // days 0-3
  kSectionEitScheduleActualLater = 9,     // days 4-7
  kSectionEitExtendedActual = 10,
  kSectionEitExtendedActualLater = 11,
  kSectionEitScheduleOther = 12,
  kSectionEitScheduleOtherLater = 13,
  kSectionEitExtendedOther = 14,
  kSectionEitExtendedOtherLater = 15,
  kSectionTot = 16,
  kSectionBit = 17,
  kSectionSdtt = 18,
  kSectionSdttStrong = 19,
  kSectionCdt = 20,
  kSectionDsmccDii = 21,
  kSectionDsmccDdb = 22,
  kSectionDsmccDescriptorList = 23,
  kSectionReserved24 = 24,
  kSectionReserved25 = 25,
  kSectionEmmIndividual = 26,
  kSectionEmmCommon = 27,
  kSectionNbitReference = 28,
  kSectionNbitMessage = 29,
  kSectionLdt = 30,
  kSectionLEit = 31,
  kSectionNEit = 32,
  kSectionMEit = 33,
  kSectionWEit = 34,
};
constexpr int32_t kSectionTypeCount = 35;

// Declared here, defined by the platform layer.
enum VantorMediaType : int32_t;

constexpr unsigned kPDFilterBytes = 16;

class IPDStreamer;
class IPDRecorder;
class IPDVideoDecoder;
class IPDAudioDecoder;
class IPDSubtitleDecoder;
class IPDTextSuperDecoder;
class IPDTuner;
class IPDVideoOutControl;
class IPDAudioOutControl;
class IPDMpegOutControl;
class IPDSectionDemuxer;

// The handle of one section filter of a demuxer.
class IPDSectionFilter {
 public:
  virtual ~IPDSectionFilter() = default;
};

class IPDFilterObserver {
 public:
  virtual ~IPDFilterObserver() = default;
  // One whole section (CRC already checked by the stream layer).
  virtual uint32_t update(const IPDSectionFilter* filter, const unsigned char* section, unsigned length) = 0;
};

class IPDUnknown {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  // Answers the default it is given.
  virtual int32_t getConfig(const char* /*name*/, int32_t fallback) { return fallback; }
  virtual ~IPDUnknown() = default;
};

class IPDLayer : public IPDUnknown {
 public:
  virtual uint32_t queryIPDStreamer(IPDStreamer** out) = 0;
  virtual uint32_t queryIPDRecorder(IPDRecorder** out) = 0;
  virtual uint32_t queryIPDVideoDecoder(VantorMediaType type, IPDVideoDecoder** out) = 0;
  virtual uint32_t queryIPDAudioDecoder(VantorMediaType type, IPDAudioDecoder** out) = 0;
  virtual uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder** out) = 0;
  virtual uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder** out) = 0;
  virtual uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer** out) = 0;
  virtual uint32_t queryIPDTuner(IPDTuner** out) = 0;
  virtual uint32_t queryIPDVideoOutControl(IPDVideoOutControl** out) = 0;
  virtual uint32_t queryIPDAudioOutControl(IPDAudioOutControl** out) = 0;
  virtual uint32_t queryIPDMpegOutControl(IPDMpegOutControl** out) = 0;
};

// Output controls: an output plays only while every permission kind 0..2 is set; kind 2 is the
// parental-rating permission. setNeedsDisplay sets (allowed) or clears the bit 1 << kind; 0.
// The analogue, digital, IEC 60958 and MPEG outputs are not provided (0xC0010002).
class IPDAudioOutControl : public IPDUnknown {
 public:
  enum eControlType : int32_t { kControlParental = 2 };
  virtual uint32_t setIEC60958(bool /*on*/) { return 0xC0010002u; }
  virtual uint32_t setNeedsDisplay(eControlType kind, bool allowed) = 0;
};

class IPDVideoOutControl : public IPDUnknown {
 public:
  enum eControlType : int32_t { kControlParental = 2 };
  virtual uint32_t setAnalogVideoOut(bool /*on*/) { return 0xC0010002u; }
  virtual uint32_t setDigitalVideoOut(bool /*on*/) { return 0xC0010002u; }
  virtual uint32_t setNeedsDisplay(eControlType kind, bool allowed) = 0;
};

class IPDMpegOutControl : public IPDUnknown {
 public:
  virtual uint32_t setMpegTsSerialOut(bool on) = 0;
  virtual uint32_t setMpegIpOut(bool on) = 0;
};

class IPDSectionDemuxer : public IPDUnknown {
 public:
  virtual uint32_t getCrcCheckCapability(bool* capable) = 0;
  // value, mask and mode: kPDFilterBytes bytes each.
  virtual uint32_t createFilter(IPDFilterObserver* observer, const unsigned char* value, const unsigned char* mask,
                                const unsigned char* mode, VantorSectionType type, IPDSectionFilter** out) = 0;
  virtual uint32_t destroyFilter(IPDSectionFilter* filter) = 0;
  virtual uint32_t startFilter(IPDSectionFilter* filter, unsigned short pid, bool flag) = 0;
  virtual uint32_t stopFilter(IPDSectionFilter* filter) = 0;
  virtual uint32_t setPcrPid(unsigned short pid) = 0;
  virtual uint32_t getSectionTimeout(unsigned& ms) = 0;
};
