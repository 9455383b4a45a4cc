// The receiver engine's whole-stack fixture (Vantor layer, platform layer, stream player, the
// probe's test transport) on tsgen's default broadcast: receivers made by ClientMainControl,
// each on its own copy of the broadcast and a surface, and the notes they post.
#pragma once

#include <stdlib.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <gtest/gtest.h>
#include "tools/receiver-probe/probe_transport.h"
#include "tools/testing/http_server.h"
#include "tools/testing/testing.h"
#include "tv-app/receiver-control/clients/vantor_pd_layer.h"
#include "tv-app/receiver-control/control/client_main_control.h"
#include "tv-app/receiver-control/control/receiver_control_lt.h"
#include "tv-app/receiver-control/control/vantor_client.h"
#include "tv-app/receiver-control/control/velmora_notes.h"

namespace receiver_stack {


using quarn::receiver_probe::MappedStream;
using quarn::receiver_probe::ProbeTransport;
using namespace std::chrono_literals;

constexpr uint32_t kCh27 = 557143000;  // terrestrial-ch27.ts: services 1024, 1025, 1432 (one-segment)
constexpr uint32_t kCh25 = 545143000;
constexpr uint16_t kNetwork27 = 32737;

inline const std::string& broadcastDir() {
  static const std::string dir = [] {
    const std::string d = quarn::testing::make_temp_dir("engine-ts");
    const std::string bin = quarn::testing::bin_dir();
    const std::string cmd = bin + "/tsgen --preset default --seconds 10 --packet-size 188 --out '" + d +
                            "' --cache '" + bin + "/tsgen-cache' >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return d;
  }();
  return dir;
}

inline std::map<int32_t, MappedStream> channelMap() {
  std::map<int32_t, MappedStream> map;
  EXPECT_TRUE(quarn::receiver_probe::load_channel_map(broadcastDir() + "/channels.json", &map));
  return map;
}

struct Note {
  int32_t type;
  int32_t a = 0, b = 0, c = 0;
  int32_t isFullseg = -1;
  std::vector<uint16_t> services;
};

class Observer : public IVelmoraObserver {
 public:
  int32_t notify(const IVelmoraNote* note) override {
    Note n{note->getType()};
    switch (note->getType()) {
      case VelmoraChannel::kType: {
        const auto* c = static_cast<const VelmoraChannel*>(note);
        for (int i = 0; i < c->count; ++i) n.services.push_back(c->channels[i].serviceId);
        n.isFullseg = c->isFullseg;
        break;
      }
      case VelmoraProgramUpdate::kType:
        n.a = static_cast<uint16_t>(static_cast<const VelmoraProgramUpdate*>(note)->serviceId);
        n.isFullseg = static_cast<const VelmoraProgramUpdate*>(note)->isFullseg;
        break;
      case VelmoraStreamMessage::kType:
        n.a = static_cast<const VelmoraStreamMessage*>(note)->event;
        n.isFullseg = static_cast<const VelmoraStreamMessage*>(note)->isFullseg;
        break;
      case VelmoraScan::kType: {
        const auto* s = static_cast<const VelmoraScan*>(note);
        n.a = s->kind;
        for (uint32_t i = 0; s->channels != nullptr && i < s->progress[3]; ++i) n.services.push_back(s->channels[i].serviceId);
        break;
      }
      case VelmoraSearch::kType: {
        const auto* x = static_cast<const VelmoraSearch*>(note);
        n.a = x->kind;
        n.b = static_cast<int32_t>(x->value & 0xFFFFFFFF);
        n.c = x->found;
        break;
      }
      case VelmoraComponentCount::kType: {
        const auto* c = static_cast<const VelmoraComponentCount*>(note);
        n.a = c->kind;
        n.b = c->count;
        n.isFullseg = c->isFullseg;
        break;
      }
      default: break;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      notes_.push_back(n);
    }
    cv_.notify_all();
    return 0;
  }
  // Waits for a note the predicate accepts, seen after position `from` (the limit is generous:
  // under a sanitizer on a loaded machine the first picture can take long).
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::seconds limit = 60s, size_t from = 0) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, limit, [&] {
      for (size_t i = from; i < notes_.size(); ++i)
        if (pred(notes_[i])) return true;
      return false;
    });
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(mutex_);
    return notes_.size();
  }
  std::vector<Note> notes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return notes_;
  }
  // Every note so far as "type:a", for a failure's message.
  std::string describe() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string out;
    for (const Note& n : notes_) out += (out.empty() ? "" : " ") + std::to_string(n.type) + ":" + std::to_string(n.a);
    return out.empty() ? "no notes" : out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Note> notes_;
};

inline auto picture(int fullseg = 1) {
  return [fullseg](const Note& n) { return n.type == VelmoraStreamMessage::kType && n.a == 0 && n.isFullseg == fullseg; };
}

class Stack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QUARN_AUDIO_SINK", "null", 1);
    broadcastDir();
  }
  void TearDown() override {
    for (IReceiverControl* r : made_) {
      r->removeObserver(&observer_);
      EXPECT_EQ(r->term(), 0u);
      table_->destroyReceiver(r);
    }
    ClientMainControl::destroy(table_);
  }
  // A receiver of the type, initialised, observed, on the broadcast's transport and a surface.
  // url: the transport takes that HTTP stream instead of the broadcast's map.
  IReceiverControl* make(int32_t type, int32_t standard = 0, const std::string& url = "") {
    ReceiverCreateParam p{type, 0, standard};
    IReceiverControl* r = table_->createReceiver(p);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return nullptr;
    made_.push_back(r);
    EXPECT_EQ(r->init(), 0u);
    EXPECT_EQ(r->addObserver(&observer_), 0u);
    auto lend = [&](IReceiverControl* to) {
      transports_.push_back(url.empty() ? std::make_unique<ProbeTransport>(channelMap())
                                        : std::make_unique<ProbeTransport>(url));
      CReceiverTunerModule module;
      module.transport = transports_.back().get();
      EXPECT_EQ(to->set(&module), 0u);
    };
    if (type == 259) {
      // Each receiver of the pair reads its own copy of the broadcast.
      auto* pair = static_cast<ReceiverControlClient*>(r);
      lend(pair->fullseg());
      lend(pair->oneseg());
    } else {
      lend(r);
    }
    CReceiverSurface surface;
    surface.kind = 1;
    surface.target = reinterpret_cast<void*>(1);
    for (CURect& rect : surface.rects) rect = CURect{0, 0, 320, 180};
    EXPECT_EQ(r->set(&surface), 0u);
    if (type == 259) {
      surface.kind = 5;  // the one-segment receiver's surface
      EXPECT_EQ(r->set(&surface), 0u);
    }
    return r;
  }
  void release(IReceiverControl* r) {
    r->removeObserver(&observer_);
    EXPECT_EQ(r->term(), 0u);
    table_->destroyReceiver(r);
    made_.erase(std::find(made_.begin(), made_.end(), r));
  }
  static CReceiverSelectChannel byFrequency(uint32_t frequency, uint16_t service) {
    CReceiverSelectChannel s;
    s.kind = 6;
    s.wave = IReceiverParam::kWaveTerrestrial;
    s.frequency = frequency;
    s.serviceId = service;
    return s;
  }
  // A terrestrial channel scan over the broadcast's two frequencies, to its end.
  void scan(IReceiverControl* r) {
    uint32_t frequencies[] = {kCh27, kCh25};
    CReceiverChannelScan s;
    s.action = 1;
    s.waveMask = IReceiverParam::kWaveTerrestrial;
    s.firstValue = 3000;
    s.channels = frequencies;
    s.channelCount = 2;
    const size_t from = observer_.size();
    ASSERT_EQ(r->execute(&s), 0u);
    ASSERT_TRUE(observer_.waitFor([](const Note& n) { return n.type == VelmoraScan::kType && n.a == 2; }, 30s, from));
  }
  static ReceiverControlLT* single(IReceiverControl* r) { return static_cast<ReceiverControlLT*>(r); }

  ClientMainControl* table_ = ClientMainControl::create();
  std::vector<IReceiverControl*> made_;
  std::vector<std::unique_ptr<ProbeTransport>> transports_;
  Observer observer_;
};

}  // namespace receiver_stack
