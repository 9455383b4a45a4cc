// The service a probe plays, read from the PAT and the PMT it names through a demultiplexer's
// section filters (as the receiver library reads them): its PMT, PCR and first video, audio,
// caption and superimposed-text PIDs.
#pragma once

#include <stdint.h>

#include <mutex>

#include "tv-app/receiver/sections/psi_tables.h"
#include "tv-app/stream/ts/isdb_demuxer.h"

struct Service {
  uint16_t pmt = 0xFFFF, pcr = 0xFFFF, video = 0xFFFF, audio = 0xFFFF, caption = 0xFFFF, text = 0xFFFF;
};

struct ServiceSections {
  // The wanted service; 0 takes the first programme of the PAT (and becomes its number).
  uint16_t service_id = 0;
  std::mutex mutex;
  bool pat_seen = false, pmt_seen = false;
  Service service;

  // A section handler (user: this object).
  static void on_section(uint16_t, const uint8_t* s, uint32_t n, void* self) {
    auto* p = static_cast<ServiceSections*>(self);
    std::lock_guard<std::mutex> hold(p->mutex);
    if (n < 8) return;
    if (s[0] == 0x00 && !p->pat_seen) {
      uint32_t count = 0;
      if (PAT_getNumberOfLoopEntities(s, n, &count) != 0) return;
      for (uint32_t i = 0; i < count; ++i) {
        uint16_t program = 0, pid = 0;
        if (PAT_getProgramNumber(s, n, static_cast<int32_t>(i), &program) != 0 || program == 0) continue;
        if ((program == p->service_id || (p->service_id == 0 && !p->pat_seen)) &&
            PAT_getPID(s, n, static_cast<int32_t>(i), &pid) == 0) {
          p->service_id = program;
          p->service.pmt = pid;
          p->pat_seen = true;
        }
      }
    } else if (s[0] == 0x02 && !p->pmt_seen) {
      int32_t invalid = -1;
      uint16_t program = 0;
      if (PMT_checkValidity(s, n, &invalid) != 0 || invalid != 0 || PMT_getProgramNumber(s, n, &program) != 0 ||
          program != p->service_id)
        return;
      PMT_getPCRPID(s, n, &p->service.pcr);
      uint32_t count = 0;
      PMT_getNumberOfESLoopEntities(s, n, &count);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t type = 0, tag = 0xFF;
        uint16_t pid = 0;
        if (PMT_getStreamType(s, n, static_cast<int32_t>(i), &type) != 0 ||
            PMT_getElementaryPID(s, n, static_cast<int32_t>(i), &pid) != 0)
          continue;
        const bool tagged = PMTUtil_getComponentTag(s, n, static_cast<int32_t>(i), &tag) == 0;
        if ((type == 0x02 || type == 0x1B) && p->service.video == 0xFFFF) p->service.video = pid;
        if (type == 0x0F && p->service.audio == 0xFFFF) p->service.audio = pid;
        if (type == 0x06 && tagged && tag >= 0x30 && tag <= 0x37 && p->service.caption == 0xFFFF) p->service.caption = pid;
        if (type == 0x06 && tagged && tag >= 0x38 && tag <= 0x3F && p->service.text == 0xFFFF) p->service.text = pid;
        if (type == 0x06 && tagged && tag == 0x87 && p->service.caption == 0xFFFF) p->service.caption = pid;  // one-segment
      }
      p->pmt_seen = true;
    }
  }
};

// A request for the sections of one table on one PID, handled by `sections`.
inline IsdbDemuxerSectionHandlerInfo section_request(uint16_t pid, uint8_t table, ServiceSections* sections) {
  IsdbDemuxerSectionHandlerInfo r{};
  r.enable = 1;
  r.pid = pid;
  r.value[0] = table;
  r.mask[0] = 0xFF;
  r.mode[0] = 0xFF;
  r.callback = &ServiceSections::on_section;
  r.user = sections;
  return r;
}
