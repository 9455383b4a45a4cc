// The head of the DVD conversion graph: TS packet sync and dispatch by PID, section assembly
// with its CRC check, the PAT and PMT reading that picks one MPEG-2 video and one AAC stream,
// and the elementary-stream deliverers that turn their PES packets into time-stamped chunks
// for the video transcoder and the AAC decoder. Every object here belongs to one
// FilterTSSplitter; registrations in the PID splitter are non-owning and are removed by the
// object that made them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "disc-writer/move/dvd-graph/filter.h"

namespace TCD {
namespace TSSP {

class ITSPacketHandler {
 public:
  virtual ~ITSPacketHandler() = default;
  // One whole 188-byte packet.
  virtual void receiveTs(uint16_t pid, const uint8_t* packet, uint64_t length) = 0;
};

class ISectionTableHandler {
 public:
  virtual ~ISectionTableHandler() = default;
  // One whole section, table id through CRC_32.
  virtual void receiveSectionTable(uint16_t pid, uint8_t tableId, const uint8_t* section, uint64_t length) = 0;
};

// Finds 188-byte packets spaced 188, 192 or 204 bytes apart and hands each to its PID's
// handler. A packet is taken only when 204 bytes past its start are available, so the final
// packet of a stream is never delivered.
class PidSplitter {
 public:
  void split(const uint8_t* data, uint64_t length);
  void registerTSHandler(uint16_t pid, ITSPacketHandler* handler) { m_handlers[pid] = handler; }
  void unregisterTSHandler(uint16_t pid, ITSPacketHandler* handler);
  ITSPacketHandler* handlerOf(uint16_t pid) const;
  void clear();

 private:
  std::map<uint16_t, ITSPacketHandler*> m_handlers;
  ITSPacketHandler* m_default = nullptr;
  BufferMangle m_mangle;
};

class SectionTableConstructor : public ITSPacketHandler {
 public:
  void receiveTs(uint16_t pid, const uint8_t* packet, uint64_t length) override;
  void registerSectionTableHandler(uint8_t tableId, ISectionTableHandler* h) { m_handlers[tableId] = h; }
  void unregisterSectionTableHandler(uint8_t tableId, ISectionTableHandler* handler);

 private:
  void assemble(uint16_t pid);
  std::map<uint8_t, ISectionTableHandler*> m_handlers;
  ISectionTableHandler* m_default = nullptr;
  std::vector<uint8_t> m_section;  // the incomplete section
  uint8_t m_lastCounter = 254;     // 254: none yet
};

class IProgramFindHandler {
 public:
  struct PidInfo {
    uint16_t videoPid;
    uint16_t audioPid;
    uint16_t pcrPid;
  };
  virtual ~IProgramFindHandler() = default;
  virtual void receiveProgramStreamPID(const PidInfo& info) = 0;
};

// Reads the PAT and the PMT of the first program; a new PMT version hands a new PidInfo on.
// A PMT without MPEG-2 video or AAC throws FilterErr(-1, 0x8000FFFF).
class ProgramFinder {
 public:
  ProgramFinder(uint8_t wantedAudioTag, PidSplitter* splitter, IProgramFindHandler* handler);
  ~ProgramFinder();
  ProgramFinder(const ProgramFinder&) = delete;
  ProgramFinder& operator=(const ProgramFinder&) = delete;
  void init();
  void receivePAT(uint16_t pid, uint8_t tableId, const uint8_t* section, uint64_t length);
  void receivePMT(uint16_t pid, uint8_t tableId, const uint8_t* section, uint64_t length);

  class SectionTableHandlerMapper : public ISectionTableHandler {
   public:
    typedef void (ProgramFinder::*Member)(uint16_t, uint8_t, const uint8_t*, uint64_t);
    SectionTableHandlerMapper(PidSplitter* splitter, uint16_t pid, uint8_t tableId, ProgramFinder* owner,
                              Member member);
    ~SectionTableHandlerMapper() override;
    void receiveSectionTable(uint16_t pid, uint8_t tableId, const uint8_t* section, uint64_t length) override {
      (m_owner->*m_member)(pid, tableId, section, length);
    }

   private:
    PidSplitter* m_splitter;
    uint16_t m_pid;
    uint8_t m_tableId;
    ProgramFinder* m_owner;
    Member m_member;
    SectionTableConstructor m_constructor;
  };

 private:
  uint8_t m_wantedTag;
  PidSplitter* m_splitter;
  IProgramFindHandler* m_handler;
  std::unique_ptr<SectionTableHandlerMapper> m_pat;
  std::unique_ptr<SectionTableHandlerMapper> m_pmt;
  bool m_patSeen = false;
  uint8_t m_patVersion = 0xFF;
  bool m_pmtSeen = false;
  uint8_t m_pmtVersion = 0xFF;
};

// ---- Elementary-stream deliverers ----

// One time line for video and audio: PTS of the program whose video started are mapped onto
// output times that begin at the first picture the transcoder accepted.
struct TimeKeeper {
  uint16_t basePid = 0;     // the PCR PID whose time base is set
  uint16_t runningPid = 0;  // the PCR PID whose video has started
  int64_t basePts = 0;
  int64_t baseOutput = 0;
  int64_t nextOutput = 0;  // one frame past the latest video output time
};

class IPESPacketHandler {
 public:
  virtual ~IPESPacketHandler() = default;
  virtual void receivePes(uint16_t pid, const uint8_t* pes, uint64_t length, bool errorFlag) = 0;
};

class IESDeliverer;
class IESDelivererContainer {
 public:
  virtual ~IESDelivererContainer() = default;
  virtual void stopVanishingDeliverer(IESDeliverer* deliverer) = 0;
};

// Assembles the PES packets of one PID; the error flag says that packets were lost since the
// last PES handed on.
class PesConstructor : public ITSPacketHandler {
 public:
  explicit PesConstructor(IPESPacketHandler* target) : m_target(target) {}
  void receiveTs(uint16_t pid, const uint8_t* packet, uint64_t length) override;

 private:
  void handOn(uint16_t pid, uint64_t length);
  IPESPacketHandler* m_target;
  std::vector<uint8_t> m_pes;
  uint8_t m_lastCounter = 254;
  bool m_error = true;
};

// 1: no optional PES header; 2: padding; 0: an optional header follows.
int checkStreamCategory(uint8_t streamId);

class IESDeliverer : public IPESPacketHandler {
 public:
  IESDeliverer(PidSplitter* splitter, uint16_t pid, TimeKeeper* keeper, uint16_t pcrPid, IFilter* filter,
               IESDelivererContainer* container);
  ~IESDeliverer() override;
  IESDeliverer(const IESDeliverer&) = delete;
  IESDeliverer& operator=(const IESDeliverer&) = delete;
  void receivePes(uint16_t pid, const uint8_t* pes, uint64_t length, bool errorFlag) override;
  virtual void flush(IFilter::FlushType type) { m_filter->flush(type); }
  virtual void preroll(const uint8_t* payload, uint64_t length, int64_t pts, int64_t out, bool errorFlag) = 0;
  virtual void deliver(const uint8_t* payload, uint64_t length, int64_t pts, int64_t out, bool errorFlag) = 0;
  uint16_t pid() const { return m_pid; }

 protected:
  PidSplitter* m_splitter;
  uint16_t m_pid;
  std::unique_ptr<PesConstructor> m_constructor;
  TimeKeeper* m_keeper;
  uint16_t m_pcrPid;
  IFilter* m_filter;
  IESDelivererContainer* m_container;
  bool m_first = true;
};

class Mp2VideoDeliverer : public IESDeliverer {
 public:
  using IESDeliverer::IESDeliverer;
  void preroll(const uint8_t* payload, uint64_t length, int64_t pts, int64_t out, bool errorFlag) override;
  void deliver(const uint8_t* payload, uint64_t length, int64_t pts, int64_t out, bool errorFlag) override;
};

class Mp2AACDeliverer : public IESDeliverer {
 public:
  using IESDeliverer::IESDeliverer;
  void preroll(const uint8_t*, uint64_t, int64_t, int64_t, bool) override {}
  void deliver(const uint8_t* payload, uint64_t length, int64_t pts, int64_t out, bool errorFlag) override;

 private:
  void reset();
  int64_t m_current = TIME_NONE;
  int64_t m_pending = TIME_NONE;
  BufferMangle m_frames;
};

// Follows the program finder: makes the deliverers of the picked PIDs and lets an old PID's
// deliverer run on until the new one delivers for the first time.
class ESDelivererController : public IProgramFindHandler, public IESDelivererContainer {
 public:
  ESDelivererController(PidSplitter* splitter, IFilter* video, IFilter* audio)
      : m_splitter(splitter), m_video(video), m_audio(audio) {}
  void receiveProgramStreamPID(const PidInfo& info) override;
  void stopVanishingDeliverer(IESDeliverer* deliverer) override;
  void init();
  IESDeliverer* videoDeliverer() const { return m_curVideo.get(); }
  IESDeliverer* audioDeliverer() const { return m_curAudio.get(); }
  const TimeKeeper& timeKeeper() const { return m_keeper; }

 private:
  PidSplitter* m_splitter;
  IFilter* m_video;
  IFilter* m_audio;
  std::unique_ptr<IESDeliverer> m_curVideo, m_vanVideo, m_curAudio, m_vanAudio;
  TimeKeeper m_keeper;
};

}  // namespace TSSP

class FilterTSSplitter : public IFilter {
 public:
  FilterTSSplitter(uint8_t audioComponentTag, IFilter* video, IFilter* audio);
  bool receive(const StreamData& data) override;
  void flush(FlushType type) override;

 private:
  std::unique_ptr<TSSP::PidSplitter> m_splitter;
  std::unique_ptr<TSSP::ESDelivererController> m_controller;
  std::unique_ptr<TSSP::ProgramFinder> m_finder;
};

}  // namespace TCD
