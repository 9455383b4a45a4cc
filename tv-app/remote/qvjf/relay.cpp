#include "tv-app/remote/qvjf/relay.h"

namespace qvjf {

Relay::Relay(StreamInterface* local, StreamInterface* tunnel) : stream_{local, tunnel} {}

Relay::~Relay() {
  delete stream_[0];
  delete stream_[1];
}

size_t Relay::buffered(int k) const {
  if (empty(k)) return 0;
  const size_t w = static_cast<size_t>(wpos_[k]);
  return rpos_[k] > w ? rpos_[k] - w : kRing - w + rpos_[k];
}

bool Relay::BothClosed() const { return stream_[0]->GetState() == SS_CLOSED && stream_[1]->GetState() == SS_CLOSED; }

void Relay::Forward(int from, int to) {
  if (wres_[to] == SR_EOS) return;
  uint8_t* b = buf_[from].get();
  for (;;) {
    rres_[from] = SR_BLOCK;
    wres_[to] = SR_BLOCK;
    bool read_ok = false, write_ok = false;
    int last_read = SR_BLOCK, last_write = SR_BLOCK;
    while (!full(from)) {
      if (rpos_[from] == kRing) rpos_[from] = 0;
      const size_t end =
          (wpos_[from] >= 0 && static_cast<size_t>(wpos_[from]) > rpos_[from]) ? static_cast<size_t>(wpos_[from]) : kRing;
      size_t got = 0;
      last_read = stream_[from]->Read(b + rpos_[from], end - rpos_[from], &got, nullptr);
      rres_[from] = last_read;
      if (last_read != SR_SUCCESS || got == 0) break;
      read_ok = true;
      if (wpos_[from] < 0) wpos_[from] = static_cast<long>(rpos_[from]);
      rpos_[from] += got;
      if (rpos_[from] == kRing) rpos_[from] = 0;
    }
    while (!empty(from)) {
      const size_t w0 = static_cast<size_t>(wpos_[from]);
      const size_t end = w0 < rpos_[from] ? rpos_[from] : kRing;
      size_t put = 0;
      last_write = stream_[to]->Write(b + w0, end - w0, &put, nullptr);
      wres_[to] = last_write;
      if (last_write != SR_SUCCESS || put == 0) break;
      write_ok = true;
      size_t w = w0 + put;
      if (w == kRing) w = 0;
      if (w == rpos_[from]) {
        wpos_[from] = -1;
        rpos_[from] = 0;
      } else {
        wpos_[from] = static_cast<long>(w);
      }
    }
    // Again while the last read or the last write succeeded.
    if (!read_ok && !write_ok) break;
    if (last_read != SR_SUCCESS && last_write != SR_SUCCESS) break;
  }
  if (empty(from) && wres_[to] == SR_BLOCK) wres_[to] = SR_SUCCESS;
  // A full ring: reading resumes with the next write event.
  if (full(from)) rres_[from] = SR_SUCCESS;
  if (rres_[from] == SR_ERROR) rres_[from] = SR_EOS;
  if (wres_[to] == SR_ERROR) wres_[to] = SR_EOS;
}

bool Relay::OnEvent(int j, int events) {
  const int other = 1 - j;
  if (events & SE_WRITE) Forward(other, j);
  if (events & SE_READ) Forward(j, other);
  if (events & SE_CLOSE) {
    rres_[j] = SR_EOS;
    wres_[j] = SR_EOS;
    if (BothClosed()) return true;
  }
  for (int k = 0; k < 2; ++k) {
    const int k2 = 1 - k;
    // Nothing more is read for a side that cannot take it; the end of a side's data is passed
    // on once everything read from it was written.
    if (wres_[k] == SR_EOS) rres_[k2] = SR_EOS;
    if (rres_[k] == SR_EOS && empty(k)) wres_[k2] = SR_EOS;
  }
  for (int k = 0; k < 2; ++k) {
    if (rres_[k] == SR_EOS && wres_[k] == SR_EOS) {
      stream_[k]->Close();
      if (BothClosed()) return true;
    }
  }
  return false;
}

}  // namespace qvjf
