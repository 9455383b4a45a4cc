// MediaContent: the application's value object for one recording on a media server (its
// content-directory fields, the recorded programme, the channel, the recording and viewing
// state, sizes and offsets), and the four filters that select recordings in lists. Contents
// are shared by reference (MediaContentRef); the selection mark, the cache mark and the two
// local-only updates may change afterwards from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"

namespace mirsk {

// The empty base of the model's list items.
class Content {
 public:
  virtual ~Content() = default;
};

class MediaContent;
using MediaContentRef = std::shared_ptr<MediaContent>;

class MediaContent : public Content {
 public:
  // The plain fields, copied whole by the copies.
  struct Values {
    std::string object_id;
    std::string dc_title;
    std::string res;
    uint64_t res_duration = 0;
    bool originalMpeg2 = false;
    uint16_t eventId = 0;
    std::optional<std::string> eventName;
    std::optional<std::string> eventDescription;
    std::optional<std::vector<std::string>> eventExtendedDescriptions;
    uint64_t broadcastType = 0;  // 0 terrestrial, 1 BS, 2 CS
    std::optional<std::string> serviceName;
    uint16_t serviceId = 0;
    uint16_t originalNetworkId = 0;
    uint64_t channelNumber = 0;
    uint64_t channelBranch = 0;
    std::optional<quarn::Date> startDate;
    std::optional<quarn::Date> endDate;
    int64_t genreMain = 0;
    int64_t genreSub = 0;
    std::optional<quarn::Dictionary> videoInfo;
    std::optional<quarn::Dictionary> audioInfo;
    std::optional<quarn::Dictionary> subtitleInfo;
    uint8_t parentalControlInfo = 0;
    bool caPayService = false;
    bool caAvailable = false;
    std::optional<std::string> labelText;
    int64_t numberOfThumbnails = 0;
    double thumbnailInterval = 0;
    bool isRecording = false;
    int32_t recordedState = 0;
    bool hasRecordError = false;
    std::optional<std::string> recordError;
    bool isProtected = false;
    uint64_t recordedSize = 0;
    uint64_t recordedTotalSize = 0;
    uint64_t recordedFileSize = 0;
    bool canPlayContent = false;
    int32_t recordedQuality = 0;
    bool detachable = false;
  };

  static MediaContentRef initWithInfo(const quarn::Dictionary& info);
  static MediaContentRef mediaContentWithMediaContent(const MediaContent& other);
  // With a port other than 0 the resource URL gets that port (a URL that cannot take one is
  // kept as it is); originalMpeg2 is not copied.
  static MediaContentRef mediaContentWithMediaContent(const MediaContent& other, uint16_t port);
  // From a keyed archive; null when the value is not an archive. The result is cashed.
  static MediaContentRef initWithCoder(const quarn::Value& archive);
  quarn::Dictionary encodeWithCoder() const;

  const Values& values() const { return v_; }
  const std::string& object_id() const { return v_.object_id; }
  const std::string& dc_title() const { return v_.dc_title; }
  const std::string& res() const { return v_.res; }
  const std::string& url() const { return v_.res; }
  uint64_t res_duration() const { return v_.res_duration; }
  bool originalMpeg2() const { return v_.originalMpeg2; }
  uint64_t broadcastType() const { return v_.broadcastType; }
  uint16_t serviceId() const { return v_.serviceId; }
  uint16_t originalNetworkId() const { return v_.originalNetworkId; }
  uint16_t eventId() const { return v_.eventId; }
  int64_t genreMain() const { return v_.genreMain; }
  int64_t genreSub() const { return v_.genreSub; }
  const std::optional<std::string>& labelText() const { return v_.labelText; }
  int32_t recordedState() const { return v_.recordedState; }
  bool hasRecordError() const { return v_.hasRecordError; }
  const std::optional<std::string>& recordError() const { return v_.recordError; }
  uint32_t startOffset() const { return startOffset_; }
  uint32_t resumeOffset() const { return resumeOffset_.load(); }
  int64_t playbackState() const { return playbackState_.load(); }
  bool isProtected() const { return protected_.load(); }
  bool checked() const { return checked_.load(); }
  bool cashed() const { return cashed_.load(); }

  // 1 while recording, else 2 with a record error, else 0.
  int recordingState() const;
  // The resource URL ends with ".m3u8".
  bool isCloudContent() const;

  // Looked up on first use and then kept; a null answer is asked again next time.
  ChannelRef channel() const;
  EPGItemRef epgItem() const;

  std::string description() const;
  bool containsKeyword(const std::string& keyword) const;

  // Edits that go to the media server through Control; the object itself is not changed.
  void setLabelText(const std::string& label) const;
  void setResumeOffset(uint32_t offset) const;
  void setPlaybackState(int64_t state) const;
  void setIsProtected(bool is_protected) const;
  // Local updates only.
  void setResumeOffsetWithoutVelmraUpdate(uint32_t offset) { resumeOffset_.store(offset); }
  void setPlaybackStateWithoutVelmraUpdate(int64_t state) { playbackState_.store(state); }
  void setChecked(bool checked) { checked_.store(checked); }
  void setCheck() { setChecked(true); }
  void setUncheck() { setChecked(false); }
  void setProtect() { protected_.store(true); }
  void setUnprotect() { protected_.store(false); }
  void setCashed(bool cashed) { cashed_.store(cashed); }

  MediaContent(const MediaContent&) = delete;
  MediaContent& operator=(const MediaContent&) = delete;

 private:
  MediaContent() = default;
  static MediaContentRef copyOf(const MediaContent& other);

  Values v_;
  uint32_t startOffset_ = 0;
  std::atomic<uint32_t> resumeOffset_{0};
  std::atomic<int64_t> playbackState_{0};
  std::atomic<bool> protected_{false};
  std::atomic<bool> checked_{false};
  std::atomic<bool> cashed_{false};
  // The cached look-ups, stored atomically: several threads may resolve them at once.
  mutable std::atomic<std::shared_ptr<Channel>> channel_;
  mutable std::atomic<std::shared_ptr<const EPGItem>> epgItem_;
};

// The localisation key of the first record-error flag of recordedState ("CB-EM-011" when none).
const char* recordErrorKey(int32_t recorded_state);

class MediaContentFilter {
 public:
  virtual ~MediaContentFilter() = default;
  virtual bool pass(const MediaContent& content) const = 0;
  virtual std::optional<std::string> name() const = 0;
};

class MediaContentLabel : public MediaContentFilter {
 public:
  static std::shared_ptr<MediaContentLabel> mediaContentLabelWithString(const std::string& text);
  explicit MediaContentLabel(std::string text) : text_(std::move(text)) {}
  bool pass(const MediaContent& content) const override;
  std::optional<std::string> name() const override { return text_; }
  bool operator==(const MediaContentLabel& o) const { return text_ == o.text_; }
  size_t hash() const;

 private:
  std::string text_;
};

class MediaContentGenre : public MediaContentFilter {
 public:
  static std::shared_ptr<MediaContentGenre> mediaContentGenreWithMain(int64_t main, int64_t sub);
  MediaContentGenre(int64_t main, int64_t sub) : main_(main), sub_(sub) {}
  bool pass(const MediaContent& content) const override { return content.genreMain() == main_; }
  // The main genre's display name (by its low 8 bits).
  std::optional<std::string> name() const override;
  bool operator==(const MediaContentGenre& o) const { return main_ == o.main_; }
  size_t hash() const;
  int64_t main() const { return main_; }
  int64_t sub() const { return sub_; }

 private:
  int64_t main_;
  int64_t sub_;
};

class MediaContentPlaybackState : public MediaContentFilter {
 public:
  static std::shared_ptr<MediaContentPlaybackState> mediaContentWithPlaybackState(int64_t state);
  explicit MediaContentPlaybackState(int64_t state) : state_(state) {}
  bool pass(const MediaContent& content) const override { return content.playbackState() == state_.load(); }
  std::optional<std::string> name() const override { return std::nullopt; }
  void setPlaybackState(int64_t state) { state_.store(state); }

 private:
  std::atomic<int64_t> state_;
};

class MediaContentAll : public MediaContentFilter {
 public:
  static std::shared_ptr<MediaContentAll> mediaContentAll();
  bool pass(const MediaContent&) const override { return true; }
  std::optional<std::string> name() const override { return std::nullopt; }
};

}  // namespace mirsk
