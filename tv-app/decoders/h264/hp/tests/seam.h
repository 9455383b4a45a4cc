// Test seam for the pipeline: a decoder handle with a chosen number of workers whose pools fit a
// small picture, synthetic pictures with slices and reference lists, and stage hooks that log
// the tasks and can hold a picture's task until a test lets it go.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tv-app/decoders/h264/hp/decoder.h"
#include "tv-app/decoders/h264/hp/output_list.h"
#include "tv-app/decoders/h264/hp/pictures.h"
#include "tv-app/decoders/h264/hp/pipeline.h"

namespace seam {

struct Event {
  char what;  // 'd' decode, 'c' decode-complete, 'R' reconstruct begins, 'r' reconstruct ends
  int poc;
};

// Logs every stage call; a picture whose poc is held blocks in its reconstruct stage until released.
class Stages {
 public:
  void install(DecoderContext* c) {
    c->stages.user = this;
    c->stages.decodePicture = [](void* u, H264HPDecHandler*, DecoderContext*, StorablePicture* p, DecodeParam*) {
      static_cast<Stages*>(u)->log('d', p);
    };
    c->stages.completePicture = [](void* u, H264HPDecHandler*, DecoderContext*, StorablePicture* p) {
      static_cast<Stages*>(u)->log('c', p);
    };
    c->stages.reconstructPicture = [](void* u, H264HPDecHandler*, DecoderContext*, StorablePicture* p) {
      auto* s = static_cast<Stages*>(u);
      s->log('R', p);
      s->gate(p->poc);
      if (s->delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(s->delayMs));
      s->log('r', p);
    };
  }
  void hold(int poc) {
    std::lock_guard<std::mutex> lock(m_);
    held_.push_back(poc);
  }
  void release(int poc) {
    std::lock_guard<std::mutex> lock(m_);
    std::erase(held_, poc);
    cv_.notify_all();
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(m_);
    return events_;
  }
  int count(char what) {
    std::lock_guard<std::mutex> lock(m_);
    int n = 0;
    for (auto& e : events_) n += e.what == what;
    return n;
  }
  // Position of the first event of a kind for a poc, or -1.
  int index(char what, int poc) {
    std::lock_guard<std::mutex> lock(m_);
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i].what == what && events_[i].poc == poc) return static_cast<int>(i);
    return -1;
  }
  bool wait_for(char what, int poc, int seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (index(what, poc) >= 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  int delayMs = 0;

 private:
  void log(char what, StorablePicture* p) {
    std::lock_guard<std::mutex> lock(m_);
    events_.push_back(Event{what, p->poc});
  }
  void gate(int poc) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return std::find(held_.begin(), held_.end(), poc) == held_.end(); });
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> held_;
  std::vector<Event> events_;
};

class Decoder {
 public:
  explicit Decoder(uint32_t workers) {
    EXPECT_EQ(CreateDecoderWithWorkers(&h, workers), 0u);
    EXPECT_EQ(SetPictureSize(h, 2, 2), 1);
    c = h->decoderContext;
    stages.install(c);
  }
  ~Decoder() {
    for (StorablePicture* p : kept) ReleaseStorablePicture(c, p);
    QvxH264HPDec_DestroyHandle(h);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // A decoded frame with one slice whose lists are l0 and l1; its buffer holds a reference on
  // each picture it refers to, as the copy of the decoded picture buffer does. The test keeps
  // one reference (standing in for the decoded picture buffer) until the decoder goes.
  StorablePicture* frame(int poc, int codingType, std::vector<StorablePicture*> l0 = {},
                         std::vector<StorablePicture*> l1 = {}, int nalRefIdc = 1) {
    StorablePicture* p = GetPicture(c->pictureManager, c, POOL_DECODED_FRAME);
    EXPECT_NE(p, nullptr);
    p->codedFrame = 1;
    p->poc = p->topPoc = p->bottomPoc = p->framePoc = poc;
    p->codingType = codingType;
    p->nalRefIdc = nalRefIdc;
    p->chromaFormatIdc = 1;
    p->pictureBuffer = GetPictureBuffer(c, c->pictureBufferManager);
    EXPECT_NE(p->pictureBuffer, nullptr);
    Slice s{};
    const uint8_t payload[4] = {0x88, 0x80, 0x40, 0x20};
    EXPECT_EQ(GetSliceNALU(c->sliceNaluManager, payload, 4, &s.nalu), 1);
    s.sliceType = codingType == 2 ? SLICE_B : codingType == 1 ? SLICE_P : SLICE_I;
    s.listSize[0] = static_cast<int32_t>(l0.size());
    s.listSize[1] = static_cast<int32_t>(l1.size());
    std::vector<FrameStore> stores;
    for (size_t i = 0; i < l0.size(); ++i) s.refList[0][i] = l0[i];
    for (size_t i = 0; i < l1.size(); ++i) s.refList[1][i] = l1[i];
    auto store_of = [](StorablePicture* r) {
      FrameStore fs{};
      fs.isUsed = 3;
      fs.frame = r;
      return fs;
    };
    for (auto* r : l0) stores.push_back(store_of(r));
    for (auto* r : l1) stores.push_back(store_of(r));
    std::vector<FrameStore*> ptrs;
    for (auto& fs : stores) ptrs.push_back(&fs);
    CopyFrameStoresToPictureBuffer(c, ptrs.data(), static_cast<int32_t>(ptrs.size()), 16, p->pictureBuffer);
    InsertSliceToPictureBuffer(c, p->pictureBuffer, s);
    AddRefToStorablePicture(c, p);
    kept.push_back(p);
    return p;
  }

  // Stores the picture for output as the decoded picture buffer would and releases it.
  void output(StorablePicture* p) {
    InsertOutputList(c, h->outputList, p);
    p->outputReleased = 1;
  }

  H264HPDecHandler* h = nullptr;
  DecoderContext* c = nullptr;
  Stages stages;
  std::vector<StorablePicture*> kept;
};

}  // namespace seam
