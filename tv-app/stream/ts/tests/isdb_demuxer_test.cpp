// The demultiplexer on hand-made packets: start modes, PCR samples, the end-of-stream caption
// sample, both assemblies, the sample cap, stopping with a full output pool, input-sample
// cancel, recording PIDs and the one-segment recording filter.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tv-app/stream/ts/av_device_handle.h"
#include "tv-app/stream/ts/isdb_demuxer.h"
#include "tv-app/stream/ts/tests/demux_fixture.h"
#include "tv-app/stream/ts/video_start_code.h"

namespace {

using namespace demux_test;

// A demultiplexer with its collector, initialised but not started, so that a test can set PIDs
// first. The destructor body destroys the demultiplexer while the collector still exists, so no
// announcement can reach a dead one.
struct Demux {
  explicit Demux(StreamLayerMode mode) : d(ISDBDemuxer::CreateISDBDemuxer(mode)) {
    // Set before the notifier is installed, because the collector calls back through this pointer.
    c.d = d;
    EXPECT_EQ(d->Init(), 0x30000u);
    d->SetOutputNotifier(&Collector::on, &c);
  }
  ~Demux() {
    d->StopStreaming();
    d->Terminate();
    ISDBDemuxer::DestroyISDBDemuxer(d);
  }
  ISDBDemuxer* d;
  Collector c;
};

TEST(IsdbDemuxer, StartsOnlyInKnownModesAndRefusesBadArguments) {
  const struct {
    StreamLayerMode mode;
    StreamResult answer;
  } cases[] = {{0, 0x30000u}, {1, 0x30000u}, {2, 0x30000u}, {4, 0x30000u}, {50, 0x30000u}, {51, 0x30000u},
               {100, 0x30000u}, {104, 0x30000u}, {3, 0xC0030004u}, {5, 0xC0030004u}, {52, 0xC0030004u}};
  for (const auto& c : cases) {
    // Creation and Init succeed for unknown modes too (the constructor checks Init); the refusal
    // comes from StartStreaming.
    Demux x(c.mode);
    EXPECT_EQ(x.d->StartStreaming(), c.answer) << c.mode;
  }
  {
    // Made without the Demux helper, which would call Init. The two calls below must then answer
    // with the code for a missing initialisation, not the one for bad arguments.
    ISDBDemuxer* bare = ISDBDemuxer::CreateISDBDemuxer(1);  // not initialised
    IMediaSample* s = nullptr;
    EXPECT_EQ(bare->GetInputSample(&s), 0xC0030008u);
    EXPECT_EQ(bare->StartStreaming(), 0xC0030008u);
    ISDBDemuxer::DestroyISDBDemuxer(bare);
  }
  Demux x(1);
  EXPECT_EQ(x.d->SetTsPacketType(4), 0xC0030004u);
  EXPECT_EQ(x.d->SetTsPacketType(-1), 0xC0030004u);
  // PIDs have 13 bits, so 0x1FFF is the largest and 0x2000 the first value out of range.
  EXPECT_EQ(x.d->SetVideoPid(0x2000), 0xC0030004u);
  EXPECT_EQ(x.d->SetPcrPid(0x2000), 0xC0030004u);
  EXPECT_EQ(x.d->GetVideoEs(nullptr), 0xC0030004u);
  EXPECT_EQ(x.d->GetInputSample(nullptr), 0xC0030004u);
  EXPECT_EQ(x.d->SetRecordVideoPids(1, nullptr), 0xC0030004u);
  EXPECT_EQ(x.d->WaitSleepProcessTsPacket(-1), 0xC0030004u);
  EXPECT_EQ(x.d->WaitSleepProcessTsPacket(5), 0x30000u);  // idle
  IMediaSample* s = nullptr;
  // An empty output queue is answered at once with its own code; the getters do not wait for a
  // sample.
  EXPECT_EQ(x.d->GetVideoEs(&s), 0xC0030028u);
  EXPECT_EQ(x.d->GetPcr(&s), 0xC0030028u);
}

// Packets of the PCR PID, each with a 4-byte stamp before it when `stamped`.
Bytes pcr_packets(const std::vector<int64_t>& pcrs, bool stamped, uint8_t first_counter = 0) {
  Bytes out;
  uint8_t cc = first_counter;
  for (size_t i = 0; i < pcrs.size(); ++i) {
    if (stamped) {
      // Stored in the machine's byte order, so the test can compare the sample's stamp directly,
      // without the swap that stamps from a file need. The index makes each packet's stamp
      // different.
      const uint32_t stamp = 0x01020300u + static_cast<uint32_t>(i);
      const auto* b = reinterpret_cast<const uint8_t*>(&stamp);
      out.insert(out.end(), b, b + 4);
    }
    // The counter stays the same from packet to packet: these packets have only an adaptation
    // field, and the continuity counter advances only with payload.
    append(out, packet(0x01FF, false, cc, nullptr, 0, pcrs[i]));
  }
  return out;
}

TEST(IsdbDemuxer, PcrKeepsOnlyTheLaterAndCarriesTheArrivalStamp) {
  for (bool stamped : {false, true}) {
    SCOPED_TRACE(stamped);
    Demux x(1);
    // The collector then only counts PCR announcements and leaves the samples in the queue, where
    // the later one can replace the earlier.
    x.c.take_pcr = false;
    if (stamped) {
      ASSERT_EQ(x.d->SetTsPacketType(kTsPacket192Before), 0x30000u);
    }
    ASSERT_EQ(x.d->SetPcrPid(0x01FF), 0x30000u);
    ASSERT_EQ(x.d->StartStreaming(), 0x30000u);
    // The second PCR is 29700123, base 99000 and extension 123, so a lost extension would show in
    // the time.
    feed(x.d, pcr_packets({27000000, 27000000 + 2700000 + 123}, stamped), 3008, stamped ? 192 : 188);
    idle(x.d);
    // Both PCRs are announced, although only the second can still be fetched.
    EXPECT_EQ(x.c.notes[kIsdbOutputPcr], 2);
    IMediaSample* s = nullptr;
    ASSERT_EQ(x.d->GetPcr(&s), 0x30000u);
    Got g = describe(s);
    s->Release();
    EXPECT_EQ(g.time, 27000000 + 2700000 + 123);
    EXPECT_TRUE(g.discontinuity);  // the first PCR after a new PCR PID
    EXPECT_EQ(g.bytes.size(), 184u);  // the adaptation field, its length byte included
    EXPECT_EQ(g.has_stamp, stamped);
    if (stamped) {
      // The stamp of the second packet, 0x01020300 + 1: time and stamp come from the same packet.
      EXPECT_EQ(g.stamp, 0x01020301u);
    }
    // The earlier PCR was replaced and not queued behind the later one, so nothing is left.
    EXPECT_EQ(x.d->GetPcr(&s), 0xC0030028u);
    // The same PID again changes nothing: the next PCR is continuous.
    EXPECT_EQ(x.d->SetPcrPid(0x01FF), 0x30000u);
    feed(x.d, pcr_packets({30000000}, stamped, 0), 3008, stamped ? 192 : 188);
    idle(x.d);
    ASSERT_EQ(x.d->GetPcr(&s), 0x30000u);
    g = describe(s);
    s->Release();
    EXPECT_EQ(g.time, 30000000);
    EXPECT_FALSE(g.discontinuity);
  }
}

// What came in while suspended waits; leaving suspension wakes the sleeping worker for it,
// with no further input: stopping drops it, running demultiplexes it.
TEST(IsdbDemuxer, LeavingSuspensionTakesUpWhatQueuedMeanwhile) {
  for (bool run : {false, true}) {
    SCOPED_TRACE(run);
    Demux x(1);
    x.c.take_pcr = false;
    ASSERT_EQ(x.d->SetPcrPid(0x01FF), 0x30000u);
    ASSERT_EQ(x.d->StartStreaming(), 0x30000u);
    // Suspended after the start, so the worker exists and has to be woken again by the next change
    // of state.
    ASSERT_EQ(x.d->SwitchStreamingState(ISDBDemuxer::kSuspended), 0x30000u);
    feed(x.d, pcr_packets({27000000}, false), 3008, 188);
    EXPECT_EQ(x.c.notes[kIsdbOutputPcr], 0);
    // Time for the worker to take the input's wake-up, find the suspension and sleep again
    // (were it slower, the check below would only be weaker, never wrong).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(x.d->SwitchStreamingState(run ? ISDBDemuxer::kRunning : ISDBDemuxer::kStopped), 0x30000u);
    // A deadline instead of idle(), so that a worker that is never woken fails the test and does
    // not hang it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!x.d->IsEmptyTSInputBuffer() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(x.d->IsEmptyTSInputBuffer());
    // The queue empties in both cases; only the announcement tells whether the packet was
    // demultiplexed or dropped.
    EXPECT_EQ(x.c.notes[kIsdbOutputPcr], run ? 1 : 0);
  }
}

TEST(IsdbDemuxer, RemovingTheCaptionPidSendsOneEndOfStreamSample) {
  Demux x(1);
  ASSERT_EQ(x.d->StartStreaming(), 0x30000u);
  EXPECT_EQ(x.d->SetSubtitlePid(0xFFFF), 0x30000u);  // none to none: nothing
  EXPECT_EQ(x.c.notes[kIsdbOutputCaption], 0);
  ASSERT_EQ(x.d->SetSubtitlePid(0x0103), 0x30000u);
  EXPECT_EQ(x.d->SetSubtitlePid(0xFFFF), 0x30000u);
  // Checked without idle(), so the sample must have been announced by the time SetSubtitlePid
  // returns. No input is needed for it.
  ASSERT_EQ(x.c.notes[kIsdbOutputCaption], 1);
  ASSERT_EQ(x.c.out[kIsdbOutputCaption].size(), 1u);
  const Got& g = x.c.out[kIsdbOutputCaption][0];
  // The sample carries a single zero byte and is marked as header, tail and end at once, so it
  // stands for a complete unit.
  EXPECT_EQ(g.bytes, Bytes{0});
  EXPECT_TRUE(g.header);
  EXPECT_TRUE(g.tail);
  EXPECT_TRUE(g.end);
}

TEST(IsdbDemuxer, OneSegmentAudioIsSpreadOverFixedSamples) {
  Demux x(2);
  ASSERT_EQ(x.d->SetAudioPid(0x0183), 0x30000u);
  ASSERT_EQ(x.d->StartStreaming(), 0x30000u);
  uint8_t cc = 0;
  const Bytes first = pes(0xC0, 9000, 2500 - 14);  // 2,500 bytes with its header
  // The first PES packet of 2,500 bytes becomes samples of 1024, 1024 and 452. The second, 100
  // bytes with a 14-byte header, adds one of 114. The counter runs on between them, as both are on
  // the same PID.
  Bytes ts = packetize(0x0183, first, &cc);
  append(ts, packetize(0x0183, pes(0xC0, 12000, 100), &cc));
  feed(x.d, ts);
  idle(x.d);
  // Fetches the fourth sample, which is queued but was not announced.
  x.c.drain();
  const auto& got = x.c.out[kIsdbOutputAudio];
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].bytes.size(), 1024u);
  EXPECT_EQ(got[1].bytes.size(), 1024u);
  EXPECT_EQ(got[2].bytes.size(), 2500u - 2048u);
  EXPECT_EQ(got[3].bytes.size(), 114u);
  Bytes joined;
  for (int i = 0; i < 3; ++i) append(joined, got[i].bytes);
  EXPECT_EQ(joined, first);
  EXPECT_TRUE(got[0].header);
  EXPECT_EQ(got[0].time, 9000 * 300);
  EXPECT_FALSE(got[1].header);
  // Only the sample with the PES header has a time; describe() leaves -1 when the sample gives
  // none.
  EXPECT_EQ(got[1].time, -1);
  EXPECT_FALSE(got[2].header);
  EXPECT_TRUE(got[2].tail);  // the next PES packet started
  EXPECT_TRUE(got[3].header);
  EXPECT_EQ(got[3].time, 12000 * 300);
  // Two full samples and the one the next start closed were announced, each once.
  EXPECT_EQ(x.c.notes[kIsdbOutputAudio], 3);
}

TEST(IsdbDemuxer, FullSegmentVideoPesLargerThanABlockStaysOneSample) {
  Demux x(1);
  ASSERT_EQ(x.d->SetVideoPid(0x0101), 0x30000u);
  ASSERT_EQ(x.d->StartStreaming(), 0x30000u);
  uint8_t cc = 0;
  // 70,550 bytes with the header, more than the 65,536 of a block. The length field is 0, so the
  // end can be known only from the next start.
  const Bytes big = pes(0xE0, 3003, 0x10000 + 5000, false, 0x22);
  Bytes ts = packetize(0x0101, big, &cc);
  append(ts, packetize(0x0101, pes(0xE0, 6006, 10, false), &cc));
  // An unbounded PES packet is passed on only when the next one starts.
  append(ts, packetize(0x0101, pes(0xE0, 9009, 10, false), &cc));
  feed(x.d, ts);
  idle(x.d);
  // There is no drain() here, so only what was announced counts. The packet at 6006 has ended but
  // is not announced, and the one at 9009 is still open.
  ASSERT_EQ(x.c.out[kIsdbOutputVideo].size(), 1u);
  const Got& g = x.c.out[kIsdbOutputVideo][0];
  EXPECT_EQ(g.bytes, big);
  EXPECT_TRUE(g.header);
  EXPECT_TRUE(g.tail);
  EXPECT_EQ(g.time, 3003 * 300);
}

TEST(IsdbDemuxer, AVideoPesThatNeverEndsIsDroppedAtTheCap) {
  Demux x(1);
  ASSERT_EQ(x.d->SetVideoPid(0x0101), 0x30000u);
  ASSERT_EQ(x.d->StartStreaming(), 0x30000u);
  uint8_t cc = 0;
  Bytes ts = packetize(0x0101, pes(0xE0, 3003, 100, false), &cc);
  const Bytes body(184, 0x33);
  // The division rounds down by less than one packet, so the 50 extra packets carry the PES packet
  // past the cap by more than 49 × 184 = 9,016 bytes, whatever the cap is.
  const size_t continuation = ISDBDemuxerImple::kVideoSampleCap / 184 + 50;
  for (size_t i = 0; i < continuation; ++i) append(ts, packet(0x0101, false, cc++, body.data(), body.size()));
  // Three packets follow the dropped one: the first must carry the discontinuity mark, the second
  // must not, and the third stays open because no start follows it. That is why two samples are
  // expected.
  append(ts, packetize(0x0101, pes(0xE0, 9009, 20, false), &cc));
  append(ts, packetize(0x0101, pes(0xE0, 12012, 20, false), &cc));
  append(ts, packetize(0x0101, pes(0xE0, 15015, 20, false), &cc));
  // 3,840 is not a multiple of 188, so packets are cut between input samples and have to be joined
  // again.
  feed(x.d, ts, 3840);
  idle(x.d);
  x.c.drain();
  const auto& got = x.c.out[kIsdbOutputVideo];
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].time, 9009 * 300);
  EXPECT_TRUE(got[0].discontinuity);  // follows the dropped sample
  EXPECT_EQ(got[0].bytes.size(), 34u);
  EXPECT_EQ(got[1].time, 12012 * 300);
  EXPECT_FALSE(got[1].discontinuity);
}

TEST(IsdbDemuxer, StopReturnsWhileTheWorkerWaitsForAFullOutputPool) {
  Demux x(1);
  x.c.take = false;  // nobody takes captions: the pool of ten runs out
  ASSERT_EQ(x.d->SetSubtitlePid(0x0103), 0x30000u);
  ASSERT_EQ(x.d->StartStreaming(), 0x30000u);
  uint8_t cc = 0;
  Bytes ts;
  for (int i = 0; i < 14; ++i) append(ts, packetize(0x0103, pes(0xBD, 1000 * i, 50), &cc));
  // Each caption PES packet has 64 bytes and fits one transport packet, so all 14 arrive in one
  // input sample, and the worker runs out of output samples in the middle of it.
  feed(x.d, ts, 188 * 14);
  // The worker is blocked on the eleventh caption sample.
  while (x.c.note(kIsdbOutputCaption) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(x.d->IsEmptyTSInputBuffer());
  // The worker cannot become idle while it waits for an output sample, so the wait of 5 ms ends
  // with the time-out answer. The same call on an idle demultiplexer succeeds.
  EXPECT_EQ(x.d->WaitSleepProcessTsPacket(5), 0xC0030026u);
  auto stopped = std::async(std::launch::async, [&] { return x.d->StopStreaming(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(stopped.get(), 0x30000u);
  // A new start works again with fresh pools.
  x.c.take = true;
  // The caption PID is set again for the second start, and the counter begins at 0 again.
  ASSERT_EQ(x.d->SetSubtitlePid(0x0103), 0x30000u);
  ASSERT_EQ(x.d->StartStreaming(), 0x30000u);
  cc = 0;
  Bytes more;
  for (int i = 0; i < 3; ++i) append(more, packetize(0x0103, pes(0xBD, 1000 * i, 50), &cc));
  const size_t before = x.c.out[kIsdbOutputCaption].size();
  feed(x.d, more);
  idle(x.d);
  // These PES packets state their length, so each is complete without a following start, and all
  // three are announced without drain().
  EXPECT_EQ(x.c.out[kIsdbOutputCaption].size(), before + 3);
}

TEST(IsdbDemuxer, CancelEndsAWaitForAnInputSample) {
  Demux x(50);  // sixteen input blocks
  std::vector<IMediaSample*> held;
  for (int i = 0; i < 16; ++i) {
    IMediaSample* s = nullptr;
    ASSERT_EQ(x.d->GetInputSample(&s), 0x30000u);
    held.push_back(s);
  }
  auto waiting = std::async(std::launch::async, [&] {
    // Preset to an address that is not null and never dereferenced, so the null checked below
    // proves that a cancelled call clears the pointer.
    IMediaSample* s = reinterpret_cast<IMediaSample*>(&held);
    StreamResult r = x.d->GetInputSample(&s);
    return std::make_pair(r, s);
  });
  // The time-out shows that the call is really waiting, with all sixteen blocks held, before the
  // cancel is sent.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  x.d->CancelGetInputSample(true);
  auto [r, s] = waiting.get();
  EXPECT_EQ(r, 0xC0030027u);
  EXPECT_EQ(s, nullptr);
  // The cancel is a state and not a single event; it is taken back before the next sample is asked
  // for.
  x.d->CancelGetInputSample(false);
  // Giving back one block is enough for the next request to succeed.
  held.back()->Release();
  held.pop_back();
  IMediaSample* again = nullptr;
  EXPECT_EQ(x.d->GetInputSample(&again), 0x30000u);
  again->Release();
  for (auto* h : held) h->Release();
}

TEST(IsdbDemuxer, RecordingPidsAndTheFullSegmentCopy) {
  Demux x(1);
  auto* impl = static_cast<ISDBDemuxerImple*>(x.d);
  const uint16_t video = 0x0101;
  EXPECT_EQ(x.d->SetRecordVideoPids(1, &video), 0x30000u);
  // Setting the same PID again is accepted and leaves it recorded.
  EXPECT_EQ(x.d->SetRecordVideoPids(1, &video), 0x30000u);
  EXPECT_TRUE(impl->IsInRecordPids(0x0101));
  EXPECT_FALSE(impl->IsInRecordPids(0x0102));
  Bytes copied;
  x.d->SetOutputFullsegRecordTS(
      [](void* to, const uint8_t* b, uint32_t n) { static_cast<Bytes*>(to)->insert(static_cast<Bytes*>(to)->end(), b, b + n); },
      &copied);
  ASSERT_EQ(x.d->StartStreaming(), 0x30000u);
  // Each PID has its own continuity counter.
  uint8_t cv = 0, ca = 0;
  Bytes ts;
  Bytes want;
  for (int i = 0; i < 5; ++i) {
    // 314 bytes with the header, so two packets each time and ten in all. The audio packets on
    // 0x0102 go into the input but not into the expected copy.
    Bytes v = packetize(0x0101, pes(0xE0, 1000 * i, 300), &cv);
    append(ts, v);
    append(want, v);
    append(ts, packetize(0x0102, pes(0xC0, 1000 * i, 100), &ca));
  }
  feed(x.d, ts);
  idle(x.d);
  EXPECT_TRUE(copied.empty());  // the state is still 0
  EXPECT_EQ(x.d->SetFullsegTSFilteringState(1), 0x30000u);
  // The same bytes again, so the counters jump back to 0. The copy must still hold the recorded
  // packets unchanged, and the null packet from feed() must not be in it.
  feed(x.d, ts);
  idle(x.d);
  EXPECT_EQ(copied, want);
}

// A full 188-byte packet with four payload bytes; the other 180 are adaptation field. The filter
// test tells these packets apart by their PID.
Bytes on_pid(uint16_t pid) {
  const uint8_t payload[4] = {1, 2, 3, 4};
  return packet(pid, false, 0, payload, 4);
}

TEST(RecordOnesegTSFilter, KeepsTheRecordedServicesPacketsAndGrows) {
  RecordOnesegTSFilter f;
  const struct {
    uint16_t pid;
    bool recording;
  } pmt[] = {{0x1FC7, false}, {0x1FD0, false}, {0x1FC8, true}, {0x0100, false}, {0x1FCF, true}};
  // Recording is on for PMT PIDs from 0x1FC8 to 0x1FCF. 0x1FC7 and 0x1FD0 lie just outside, and
  // 0x0100 after 0x1FC8 shows that another PID switches it off again.
  for (const auto& c : pmt) {
    EXPECT_EQ(f.SetRecordPMTPID(c.pid), 0u);
    EXPECT_EQ(f.IsRecordState(), c.recording) << c.pid;
  }
  f.SetRecordPMTPID(0x1FC8);
  const struct {
    uint16_t pid;
    bool kept;
  } packets[] = {{0x0000, false}, {0x1FFF, false}, {0x1FC9, false}, {0x1FCF, false},
                 {0x1FC8, true},  {0x0181, true},  {0x0010, true}};
  uint32_t kept = 0;
  // With 0x1FC8 chosen, the other one-segment PMT PIDs are left out, as are PAT and null packets;
  // unrelated PIDs such as 0x0010 are kept.
  for (const auto& c : packets) {
    const Bytes p = on_pid(c.pid);
    EXPECT_EQ(f.InputTSPacket(p.data(), 188), 0x30000u);
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    f.GetRecordTSData(&bytes, &n);
    kept += c.kept;
    // Reading hands the collection out; the next input starts it again.
    EXPECT_EQ(n, c.kept ? 188u : 0u) << c.pid;
  }
  const Bytes p = on_pid(0x0181);
  // Only whole packets of 188 bytes are taken. A refused input adds nothing to the collection, as
  // the empty read after it shows.
  EXPECT_EQ(f.InputTSPacket(p.data(), 189), 0xC0030004u);
  const uint8_t* bytes = nullptr;
  uint32_t n = 0;
  f.GetRecordTSData(&bytes, &n);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f.GetRecordTSData(nullptr, &n), 0xC0030004u);
  // 545 packets are 102,460 bytes, collected without a read in between, so the buffer has to grow
  // to the 112,640 checked below.
  for (int i = 0; i < 545; ++i) ASSERT_EQ(f.InputTSPacket(p.data(), 188), 0x30000u);
  f.GetRecordTSData(&bytes, &n);
  EXPECT_EQ(n, 545u * 188u);
  EXPECT_EQ(f.capacity(), 112640u);
  // The last packet, at offset 102,272, must be intact in the grown buffer.
  EXPECT_EQ(std::memcmp(bytes + 544 * 188, p.data(), 188), 0);
  f.SetRecordPMTPID(0xFFFF);
  // With recording off the packet is still accepted, but nothing is collected.
  EXPECT_EQ(f.InputTSPacket(p.data(), 188), 0x30000u);
  f.GetRecordTSData(&bytes, &n);
  EXPECT_EQ(n, 0u);
}

TEST(AVDeviceHandle, HooksAnswerSuccessButThePidSetters) {
  EXPECT_EQ(AVDeviceHandle::DestroyInstance(nullptr), 0x40000u);
  AVDeviceHandleTavrel* h = AVDeviceHandleTavrel::CreateInstance();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Init(nullptr), 0x40000u);
  EXPECT_EQ(h->PlayBack_Start(0, true), 0x40000u);
  EXPECT_EQ(h->Grabber_SetPID(0, nullptr, 0, nullptr), 0x40000u);
  EXPECT_FALSE(h->IsRecordStartNotified());
  EXPECT_EQ(h->SetVideoPid(0x100), 0xC0040001u);
  EXPECT_EQ(h->SetPcrPid(0x1FF), 0xC0040001u);
  h->AddRef();
  // One reference is left after the added one is released, and DestroyInstance below takes the
  // object with it.
  EXPECT_EQ(h->Release(), 1);
  EXPECT_EQ(AVDeviceHandle::DestroyInstance(h), 0x40000u);
}

TEST(DemuxDeviceHandle, EveryHookAnswersSuccessAndDoesNothing) {
  // Owned by a unique_ptr and so simply deleted, unlike AVDeviceHandle, which goes back through
  // DestroyInstance.
  std::unique_ptr<DemuxDeviceHandle> h(DemuxDeviceHandle::CreateInstance());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Init({0}), 0x30001u);
  EXPECT_EQ(h->StartVideoPesFilter(0x100), 0x30001u);
  EXPECT_EQ(h->StopActiveFilters(), 0x30001u);
  EXPECT_FALSE(h->IsTsXferSupported());
  IsdbDemuxerSectionHandlerInfo info{};
  EXPECT_EQ(static_cast<DemuxDeviceHandleTavrel*>(h.get())->StartSectionFilter(info), 0x30001u);
}

TEST(VideoStartCode, KeepsTheHeadAndTheBytes) {
  MPEG::VIDEO::VideoStartCode code(0xB3);
  EXPECT_EQ(code.ObjectStartCode(), 0xB3);
  const uint8_t sequence[] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0};
  ASSERT_EQ(code.Parse(sequence, sizeof sequence), 0);
  uint32_t word = code.Head();
  // Compared as memory and not as a number: on a little-endian machine the word for 00 00 01 B3
  // reads 0xB3010000.
  EXPECT_EQ(std::memcmp(&word, sequence, 4), 0);  // B3 kept in the stored word
  EXPECT_EQ(code.NextByte(), 0x2D);
  EXPECT_EQ(code.GetByteStream().Length(), sizeof sequence);
  // The third byte is 02, so this is no start code prefix. Parse fails and the seven bytes of the
  // earlier sequence stay until Init clears them.
  const uint8_t wrong[] = {0x00, 0x00, 0x02, 0xB3, 0x2D};
  EXPECT_EQ(code.Parse(wrong, sizeof wrong), -1);
  EXPECT_EQ(code.GetByteStream().Length(), sizeof sequence);  // nothing stored
  EXPECT_EQ(code.Init(), 0);
  EXPECT_EQ(code.GetByteStream().Length(), 0u);
  EXPECT_EQ(code.Head(), 0u);
}

}  // namespace
