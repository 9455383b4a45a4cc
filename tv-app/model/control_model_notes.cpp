// ControlModel's notes and events to notifications: the receiver engine's notes (on its task
// thread) and the control point's events (on the thread that raised them) become
// notifications of the default centre, posted synchronously on that thread; only the delayed
// first frame and the storage check after a contents update run later on the main queue.
#include <cstdint>
#include <limits>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/model/control_model.h"
#include "tv-app/network-tuner/service_provider.h"

namespace mirsk {

namespace {

constexpr uint32_t kNullNote = 0x80000001;

void postFrom(const void* sender, const char* name, quarn::Value info = {}) {
  quarn::NotificationCenter::default_center().post(name, sender, std::move(info));
}

// The signal-status dictionary of a tuner state: the bit rate with a transport report, the
// affiliation-scan request with a read of updateSignalStatus.
quarn::Dictionary signalStatusValue(const TunerSignalStatus& s, bool report) {
  quarn::Dictionary d{{"EventSignalLevelCnrValueInChar", int64_t{s.cnr}},
                      {"EventSignalLevelLockValueInBOOL", s.locked},
                      {"EventSignalLevelBerValueInDouble", s.ber},
                      {"EventSignalLevelFreqValueInUInt", int64_t{s.frequency}},
                      {"EventSignalLevelAgcCValueInUInt", int64_t{s.agc}}};
  if (report) {
    d["EventSignalLevelBitrateValueInUInt"] = int64_t{s.bitrate};
  } else {
    d["EventSignalLevelNeedAffiliatiopnScanInBOOL"] = s.needNetworkStationSearch;  // spelt so
  }
  return d;
}

}  // namespace

std::optional<quarn::Dictionary> ControlModel::signalStatus() const {
  std::lock_guard<std::mutex> g(signalLock_);
  return signalStatus_;
}

void ControlModel::updateSignalStatus() {
  TunerSignalStatus s;
  if (!transport_ || transport_->GetTunerState(s) != 0) return;
  std::lock_guard<std::mutex> g(signalLock_);
  signalStatus_ = signalStatusValue(s, false);
}

void ControlModel::tunerStatusArrived(const TunerSignalStatus& status) {
  quarn::Dictionary d = signalStatusValue(status, true);
  {
    std::lock_guard<std::mutex> g(signalLock_);
    signalStatus_ = d;
  }
  postFrom(this, "EventSignalStatusNotification", std::move(d));
}

void ControlModel::batteryStatusArrived(bool charging, int32_t percent, int32_t milliVolt) {
  postFrom(this, "EventBatteryStatusNotification",
           quarn::Dictionary{{"EventBatteryLevelPercentInInt", int64_t{percent}},
                             {"EventBatteryIsChageingInBool", charging},  // spelt so
                             {"EventBatteryVoltageMiliVoltInInt", int64_t{milliVolt}}});
}

quarn::Dictionary autoMessageValue(const std::string& message, bool erasable, uint32_t horizontal, uint32_t vertical) {
  return quarn::Dictionary{{"message", message},
                           {"isErasable", erasable},
                           {"horizontal", int64_t{horizontal >= 3 ? 3 : horizontal}},
                           {"vertical", int64_t{vertical >= 3 ? 3 : vertical}},
                           {"isErase", false}};
}

void ControlModel::runLater(std::chrono::milliseconds delay, std::function<void()> work) {
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  auto guarded = [alive, work = std::move(work)] {
    if (alive->load()) work();
  };
  if (scheduler_.schedule) {
    scheduler_.schedule(delay, std::move(guarded));
  } else {
    quarn::RunLoop::main().add_timer(delay, std::chrono::milliseconds(0), std::move(guarded));
  }
}

int32_t ControlModel::notify(const IVelmoraNote* note) {
  if (!note) return int32_t(kNullNote);
  const int32_t type = note->getType();
  switch (type) {
    case VelmoraInformation::kType: {
      const auto* info = static_cast<const VelmoraInformation*>(note);
      const uint32_t code = uint32_t(info->code);
      if (code >= 0xE200 && code <= 0xE210) return 0;
      static const char* const kNames[] = {"VelmoraInformation::MESSAGE", "VelmoraInformation::CAUTION",
                                           "VelmoraInformation::UPDATED", "VelmoraInformation::TUNER"};
      if (info->kind < 0 || info->kind > 3) return 0;
      postFrom(this, kNames[info->kind],
               quarn::Dictionary{{"InfoType", int(info->kind)},
                                 {"MainCode", code},
                                 {"SubCode", uint32_t(info->subcode)},
                                 {"Action", int(info->cleared)},
                                 {"isFromOneseg", info->isFullseg == 0}});
      return 0;
    }
    case VelmoraProgramUpdate::kType: {
      const auto* p = static_cast<const VelmoraProgramUpdate*>(note);
      if (ProgramUpdateDelegate* d = programUpdateDelegate_.load()) d->programUpdateWithServiceId(uint16_t(p->serviceId));
      postFrom(this, "ProgramUpdateWithServiceIdNotification",
               quarn::Dictionary{{"ServiceId", int64_t{uint16_t(p->serviceId)}}});
      return 0;
    }
    case VelmoraParentalLock::kType:
      postFrom(this, "ParentalLockNotification",
               quarn::Dictionary{{"isLimit", static_cast<const VelmoraParentalLock*>(note)->locked != 0}});
      return 0;
    case VelmoraAutoMessage::kType:
      postFrom(this, "AutoMessageNotification",
               quarn::Dictionary{{"display", static_cast<const VelmoraAutoMessage*>(note)->display}});
      return 0;
    case VelmoraStreamMessage::kType: {
      const int32_t event = static_cast<const VelmoraStreamMessage*>(note)->event;
      if (event == 7) {
        std::shared_ptr<std::atomic<bool>> alive = alive_;
        quarn::RunLoop::main().post([this, alive] {
          if (alive->load()) stopPreview();
        });
        postFrom(this, "EndOfStreamNotificaiton");  // spelt so
      } else if (event == 0) {
        postFrom(this, "kFIRST_FRAME_DISPLAYED");
      }
      return 0;
    }
    case VelmoraComponentCount::kType: {
      const auto* c = static_cast<const VelmoraComponentCount*>(note);
      // A service without video (radio): the player stops waiting for a first frame.
      if (c->kind == 0 && c->count == 0)
        runLater(std::chrono::milliseconds(3000), [this] { postFrom(this, "kFIRST_FRAME_DISPLAYED"); });
      return 0;
    }
    case VelmoraSegmentChange::kType: {
      const int32_t state = static_cast<const VelmoraSegmentChange*>(note)->first;
      if (state < 10 || state > 13) return 0;
      postFrom(this, "AutoSegmentChangeNotification",
               quarn::Dictionary{{"isOneseg", state == 10 || state == 11}, {"subDecode", state == 11 || state == 12}});
      return 0;
    }
    default:
      break;
  }
  if (type == 9 || type == 10 || type >= 36 || type < 0) return int32_t(kNullNote);
  return 0;
}

void ControlModel::serviceEventObserverEventRaised(const _ServiceProviderEventArg* event) {
  if (!event) return;
  const _ServiceProviderEventArg& e = *event;
  switch (e.type) {
    case 1: postFrom(this, "ProgramUpdateWithServiceIdNotification"); break;
    case 2: scanProgressEventRaised(e); break;
    case 3: {
      quarn::Dictionary info{{"count", int64_t{e.param[0]}}, {"total", int64_t{e.param[1]}}};
      int64_t state = 0;
      if (e.subType == 1 || e.subType == 3) {
        isEpgScanning_ = false;
        // Cleared before the end is posted: whoever plays again on it finds the tuner free.
        epgUpdateRunning_ = false;
        if (auto provider = getServiceProvider()) provider->stopScan(DMXParam::kScanEpg);
        state = e.subType == 1 ? 3 : 2;
      } else if (e.subType == 2) {
        isEpgScanning_ = true;
        state = 1;
        const uint32_t w = e.param[2];
        info["broadcastWave"] = w == 1 ? int64_t{0} : w == 2 ? int64_t{1} : w == 3 ? int64_t{2}
                                                                           : std::numeric_limits<int64_t>::max();
      }
      info["state"] = state;
      postFrom(this, "EpgProgressNotification", quarn::Value(std::move(info)));
      break;
    }
    case 4: {
      quarn::Dictionary message =
          e.subType == 6 || e.subType == 7
              ? autoMessageValue(e.text, e.subType == 7, e.param[0], e.param[1])
              : quarn::Dictionary{{"message", std::string()}, {"isErasable", false}, {"horizontal", int64_t{0}},
                                  {"vertical", int64_t{0}}, {"isErase", true}};
      postFrom(this, "AutoMessageNotification", quarn::Dictionary{{"autoMessage", std::move(message)}});
      break;
    }
    case 5: postFrom(this, "ReceiverMessageNotification"); break;
    case 6: {
      quarn::Array codes;
      for (uint32_t c : e.codes) codes.emplace_back(int64_t{c});
      postFrom(this, "TunerErrorStateUpdateNotification",
               quarn::Dictionary{{"InfoType", 3u},
                                 {"MainCodes", std::move(codes)},
                                 {"SubCode", 0},
                                 {"Action", 0u},
                                 {"isFromOneseg", segmentSelectMode_.load() != 1}});
      break;
    }
    case 8: postFrom(this, "BroadcastMailNotification"); break;
    case 9:
      // Only the terrestrial list is followed.
      if (e.param[1] == 1) postFrom(this, "ChannelListUpdateNotification", quarn::Dictionary{{"BroadcastType", 1}});
      break;
    case 10: {
      postFrom(this, "MediaContentUpdateNotification");
      runLater(std::chrono::milliseconds(1000), [this] {
        std::shared_ptr<std::atomic<bool>> alive = alive_;
        getStorageStateAsync([this, alive](int error, int state) {
          if (error != 0 || !alive->load()) return;
          const int32_t now = state & 0xFF;
          if (now != 2 && storageStateNow_.load() == 2) postFrom(nullptr, "HddDisconnectedNotification");
          storageStateNow_ = now;
        });
      });
      break;
    }
    case 11: postFrom(this, "ReservationNotification"); break;
    case 12: postFrom(this, "EpgNotification"); break;
    case 13: {
      const int64_t state = e.subType == 2 ? 1 : e.subType == 3 ? 2 : e.subType == 1 ? 3 : 0;
      postFrom(this, "BoardStateNotification", quarn::Dictionary{{"state", state}});
      break;
    }
    default: break;
  }
}

void ControlModel::detectTsIdDoesNotMatchToSelectedChannel() {
  postFrom(this, "kDetectTsIdDoesNotMatchToSelectedChannel");
}

}  // namespace mirsk
