// What the viewer plays: a live channel (LiveSource) or a recording (RecSource). A new request
// always comes as a new source object; equality decides whether it is the same channel (by
// channelRefId) or the same recording (by object_id). EventInfo is the programme on air as the
// live on-screen display receives it.
#pragma once

#include <memory>
#include <string>

#include "tv-app/model/channel.h"
#include "tv-app/model/event.h"
#include "tv-app/model/media_content.h"

namespace mirsk {

class PlaybackSource {
 public:
  virtual ~PlaybackSource() = default;
  bool isRec = false;
  ChannelRef channel;
  MediaContentRef content;
  // The base answers only for the very same object.
  virtual bool isEqualToPlaybackSource(const PlaybackSource* other) const { return other == this; }
};

using PlaybackSourceRef = std::shared_ptr<PlaybackSource>;

class LiveSource : public PlaybackSource {
 public:
  explicit LiveSource(ChannelRef c) {
    channel = std::move(c);
    isRec = false;
  }
  bool isEqualToPlaybackSource(const PlaybackSource* other) const override {
    return other && other->isRec == isRec && other->channel && channel &&
           other->channel->channelRefId() == channel->channelRefId();
  }
};

class RecSource : public PlaybackSource {
 public:
  explicit RecSource(MediaContentRef c) {
    content = std::move(c);
    isRec = true;
  }
  bool isEqualToPlaybackSource(const PlaybackSource* other) const override {
    return other && other->isRec == isRec && other->content && content &&
           other->content->object_id() == content->object_id();
  }
};

// The present programme for the live on-screen display.
struct EventInfo {
  bool isNextProgramEmpty = true;
  std::string title;
  std::string time;
  std::string service;
  std::string genre;  // may be empty
  // The description, shown in the caption font at 13 points.
  std::string eventDescription;
  std::string nextProgramTitle, nextProgramTime;

  static constexpr double kDescriptionFontSize = 13;

  static EventInfo initWithEvent(const Event* event, const std::string* serviceName, const std::string* nextTitle,
                                 const std::string* nextTime);
};

}  // namespace mirsk
