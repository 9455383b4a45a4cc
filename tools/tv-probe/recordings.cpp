// tv-probe recordings: Control in local mode (the receiver model quarn-tv makes), connected to
// the first accepted media server, lists its recordings; with --direct-record it records the
// current channel (tuned first) for the given seconds and lists again once the new recording is finished;
// with --play it plays a recording through the recorded-playback controller; with --delete it
// deletes one through Control and lists again once it is gone.
#include "tools/tv-probe/recordings.h"

#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tools/testing/json_text.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/data_converters.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/model/recording_records.h"
// After the model: the control point's headers redefine offsetof, which the receiver's layout
// checks use.
#include "tools/testing/tuner_link.h"

namespace tvprobe {

namespace {

using quarn::testing::pump_main_until;
using namespace std::chrono_literals;

std::string json(const std::string& s) { return quarn::testing::json_quote(s); }

std::string contentJson(const mirsk::MediaContent& c) {
  const auto& start = c.values().startDate;
  char numbers[256];
  snprintf(numbers, sizeof numbers,
           "\"res_duration\":%llu,\"recordingState\":%d,\"startDate\":%.0f,\"viewingState\":%lld,"
           "\"resumeOffset\":%u,\"startOffset\":%u",
           static_cast<unsigned long long>(c.res_duration()), c.recordingState(), start ? start->seconds : 0.0,
           static_cast<long long>(c.playbackState()), c.resumeOffset(), c.startOffset());
  return "{\"object_id\":" + json(c.object_id()) + ",\"dc_title\":" + json(c.dc_title()) + ",\"res\":" +
         json(c.res()) + "," + numbers + "}";
}

// The tuner's recordings once its content cache answers (none when it never does).
std::optional<mirsk::MediaContentSet> readList(int seconds) {
  std::optional<mirsk::MediaContentSet> list;
  pump_main_until([&] { return bool(list = mirsk::Control::sharedInstance().mediaContentList()); },
                  std::chrono::seconds(seconds));
  return list;
}

void printList(const char* name, const mirsk::MediaContentSet& list) {
  std::string out = std::string("{\"") + name + "\":[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + contentJson(*list[i]);
  printf("%s]}\n", out.c_str());
  fflush(stdout);
}

// Tunes the last (or first) channel as the main window does, so that the tuner reads the
// channel's programme information; the channel, or null when none could be tuned.
mirsk::ChannelRef tuneCurrentChannel() {
  mirsk::Control& control = mirsk::Control::sharedInstance();
  mirsk::ChannelRef channel = control.lastChannel();
  if (!channel) channel = control.firstChannel();
  if (!channel) return nullptr;
  control.setNextChannel(channel);
  const int rc = control.switchChannel();
  fprintf(stderr, "tv-probe: tuning %s: %d\n", channel->description().c_str(), rc);
  return rc == 0 ? channel : nullptr;
}

// The recording of the tuner's list with that object id, or none (said on stderr).
mirsk::MediaContentRef findRecording(const std::string& objectId, int wait) {
  std::optional<mirsk::MediaContentSet> list = readList(wait);
  if (!list) return nullptr;
  auto found = std::find_if(list->begin(), list->end(),
                            [&](const mirsk::MediaContentRef& c) { return c->object_id() == objectId; });
  if (found == list->end()) {
    fprintf(stderr, "tv-probe: no recording %s\n", objectId.c_str());
    return nullptr;
  }
  return *found;
}

int directRecord(int seconds, int wait) {
  mirsk::Control& control = mirsk::Control::sharedInstance();
  const bool model = static_cast<bool>(control.controlModel());
  const mirsk::ChannelRef channel = model ? tuneCurrentChannel() : nullptr;
  if (!channel) {
    fprintf(stderr, "tv-probe: no channel to record\n");
    return 1;
  }
  std::optional<mirsk::MediaContentSet> before = readList(wait);
  // The programme on air, once the tuner has read it from the tuned channel. No guide collection
  // is started: on the one tuner it would retune across the wave under the live play, and the
  // live stream ends with it (the stream goes silent, the tuner counts as disconnected).
  DMXParam::Program program;
  uint32_t info = 0;
  mirsk::EPGItemRef onAir;
  int tries = 0;
  pump_main_until(
      [&] {
        memset(&program, 0, sizeof program);
        const mirsk::ModelRef current = control.controlModel();
        info = current ? current->getCurrentProgramInfo(mirsk::waveFromOriginalNetworkId(channel->originalNetworkId()),
                                                        channel->originalNetworkId(), channel->serviceId(), &program)
                       : uint32_t(-1);
        if (info == 0 && program.eventId != 0 && program.duration != 0) return true;
        // The guide's copy of the collected programmes, refreshed every few tries.
        if (tries++ % 10 == 0) control.updateEpgCache();
        const double now = quarn::Date::now().seconds;
        if (auto items = control.programListWithOriginalNetworkId(channel->originalNetworkId(), channel->serviceId()))
          for (const auto& item : *items)
            if (item->startTime() && item->startTime()->seconds <= now &&
                now < item->startTime()->seconds + double(item->duration()))
              onAir = item;
        if (onAir) return true;
        pump_main_until([] { return false; }, 500ms);
        return false;
      },
      std::chrono::seconds(wait));
  std::optional<mirsk::Event> event;
  if (info == 0 && program.eventId != 0) event = mirsk::DataConverters::eventFromDmxProgram(program, -1);
  const mirsk::ModelRef current = control.controlModel();
  const uint32_t rc = current ? current->startDirectRecordingWithChannel(*channel, event, onAir, false) : uint32_t(-1);
  const auto id = quarn::UserDefaults::standard().string(mirsk::kDmsReservationObjectIdKey);
  printf("{\"directRecord\":%u,\"programInfo\":%u,\"eventId\":%u,\"guideEventId\":%u,\"serviceId\":%u,"
         "\"reservation\":%s}\n",
         rc, info, unsigned{program.eventId}, onAir ? unsigned{onAir->eventId()} : 0u, unsigned{channel->serviceId()},
         id ? json(*id).c_str() : "null");
  fflush(stdout);
  if (rc != 0) return 1;
  pump_main_until([] { return false; }, std::chrono::seconds(seconds));
  const uint32_t stopped = control.stopRecordingWithObjectId(id);
  printf("{\"stop\":%u}\n", stopped);
  fflush(stdout);
  // The new recording, listed as finished.
  auto isNew = [&](const mirsk::MediaContent& c) {
    if (!before) return true;
    return std::none_of(before->begin(), before->end(),
                        [&](const mirsk::MediaContentRef& b) { return b->object_id() == c.object_id(); });
  };
  std::optional<mirsk::MediaContentSet> after;
  const bool finished = pump_main_until(
      [&] {
        after = control.mediaContentList();
        return after && std::any_of(after->begin(), after->end(), [&](const mirsk::MediaContentRef& c) {
                 return isNew(*c) && c->recordingState() != 1 && c->res_duration() > 0;
               });
      },
      std::chrono::seconds(wait));
  if (after) printList("after", *after);
  return finished && stopped == 0 ? 0 : 1;
}

int play(const std::string& objectId, int wait) {
  mirsk::Control& control = mirsk::Control::sharedInstance();
  const mirsk::MediaContentRef found = findRecording(objectId, wait);
  if (!found) return 1;
  std::vector<std::string> notes;
  bool answered = false;
  auto& center = quarn::NotificationCenter::default_center();
  auto observer = center.add_observer("", nullptr, [&](const quarn::Notification& n) {
    if (n.name != mirsk::kWillSelectMediaContentNotification && n.name != mirsk::kDidSelectMediaContentNotification)
      return;
    const quarn::Dictionary* info = n.user_info.dictionary();
    const int64_t err = info && info->count("err") ? info->at("err").to_integer() : -1;
    printf("{\"note\":%s,\"err\":%lld}\n", json(n.name).c_str(), static_cast<long long>(err));
    fflush(stdout);
    if (n.name == mirsk::kDidSelectMediaContentNotification) answered = true;
  });
  mirsk::RecPlayController* player = control.playController();
  const int32_t rc = player->selectMediaContentToPlay(found);
  printf("{\"select\":%d,\"url\":%s}\n", rc,
         json(player->playingContent() ? player->playingContent()->res() : std::string()).c_str());
  fflush(stdout);
  pump_main_until([&] { return answered; }, std::chrono::seconds(wait));
  center.remove_observer(observer);
  return rc == 0 && answered ? 0 : 1;
}

int remove(const std::string& objectId, int wait) {
  mirsk::Control& control = mirsk::Control::sharedInstance();
  const mirsk::MediaContentRef found = findRecording(objectId, wait);
  if (!found) return 1;
  const int rc = control.removeMediaContent(*found);
  printf("{\"remove\":%d}\n", rc);
  fflush(stdout);
  std::optional<mirsk::MediaContentSet> after;
  const bool gone = pump_main_until(
      [&] {
        after = control.mediaContentList();
        return after && std::none_of(after->begin(), after->end(),
                                     [&](const mirsk::MediaContentRef& c) { return c->object_id() == objectId; });
      },
      std::chrono::seconds(wait));
  if (after) printList("after", *after);
  return rc == 0 && gone ? 0 : 1;
}

}  // namespace

int runRecordings(const std::string& address, const RecordingsOptions& options) {
  const int seconds = options.seconds;
  quarn::testing::search_on(address);
  mirsk::Control& control = mirsk::Control::sharedInstance();
  bool connected = false;
  auto& center = quarn::NotificationCenter::default_center();
  auto observer = center.add_observer(mirsk::kControlDeviceNotification, nullptr, [&](const quarn::Notification& n) {
    const quarn::Dictionary* info = n.user_info.dictionary();
    const auto it = info ? info->find(mirsk::kControlDeviceNotificationType) : quarn::Dictionary::const_iterator{};
    if (info && it != info->end() && it->second.string() && *it->second.string() == mirsk::kControlDeviceConnected)
      connected = true;
  });
  int status = 1;
  if (!control.connectLocal()) {
    fprintf(stderr, "tv-probe: the receiver model could not be made\n");
  } else if (!pump_main_until([&] { return connected; }, std::chrono::seconds(seconds))) {
    fprintf(stderr, "tv-probe: not connected within %d s\n", seconds);
    status = 3;
  } else if (options.directRecordSeconds > 0) {
    status = directRecord(options.directRecordSeconds, seconds);
  } else if (options.play) {
    status = play(*options.play, seconds);
  } else if (options.remove) {
    status = remove(*options.remove, seconds);
  } else if (auto list = readList(seconds)) {
    printList("contents", *list);
    status = 0;
  } else {
    fprintf(stderr, "tv-probe: the recordings could not be read within %d s\n", seconds);
  }
  center.remove_observer(observer);
  control.stop();
  return status;
}

}  // namespace tvprobe
