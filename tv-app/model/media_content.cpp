/*
 * Builds recording objects from two kinds of dictionary, the media server's info and the
 * application's own archive, and answers questions about them. Both readers fill the same plain
 * values and atomic marks, but under different keys: archive keys start with an underscore and
 * must match between encodeWithCoder and initWithCoder. Channel and guide item are looked up on
 * demand and cached in the object. The setters that edit a recording send the change through
 * Control under the info keys. The list filters at the end test a recording by its label, main
 * genre or playback state.
 */
#include "tv-app/model/media_content.h"

#include <cinttypes>
#include <cstdio>
#include <functional>

#include "platform/ui/strings.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/genres.h"
#include "tv-app/model/text_utility.h"

namespace mirsk {

namespace {

// A missing key and a value of another type both give none, so a malformed field is treated like
// an absent one.
std::optional<quarn::Date> date_of(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !it->second.is_date()) return std::nullopt;
  return *it->second.date();
}

std::optional<quarn::Dictionary> dictionary_of(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !it->second.is_dictionary()) return std::nullopt;
  return *it->second.dictionary();
}

std::optional<std::vector<std::string>> strings_of(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  return it->second.string_list();
}

uint64_t unsigned_of(const quarn::Dictionary& d, const char* key) {
  return static_cast<uint64_t>(plist::integer(d, key));
}

// An absent value writes no key at all, so reading the archive gives an absent value again and not
// an empty one.
void put(quarn::Dictionary& d, const char* key, const std::optional<std::string>& s) {
  if (s) d[key] = *s;
}

void put(quarn::Dictionary& d, const char* key, const std::optional<quarn::Dictionary>& v) {
  if (v) d[key] = *v;
}

// Form used for searching. Keyword and searched text must both go through it, or they would not
// compare.
std::string prepared(const std::string& text) { return halfwidthString(lowercaseString(text)); }

}  // namespace

const char* recordErrorKey(int32_t state) {
  // The order of the table is the priority, and it is not numeric. State 0x3 has both 0x2 and 0x1
  // set and gives "CB-EM-002", since 0x2 stands first; 0x24 gives "CB-EM-006", as 0x20 comes
  // before 0x4. State 0, or one with just unlisted bits such as 0x400, reaches the fallback.
  static const struct {
    int32_t flag;
    const char* key;
  } kFlags[] = {{0x2, "CB-EM-002"},   {0x1, "CB-EM-001"},  {0x20, "CB-EM-006"}, {0x200, "CB-EM-010"},
                {0x100, "CB-EM-009"}, {0x40, "CB-EM-007"}, {0x80, "CB-EM-008"}, {0x4, "CB-EM-003"},
                {0x2000, "CB-EM-012"}};
  for (const auto& f : kFlags) {
    if (state & f.flag) return f.key;
  }
  return "CB-EM-011";
}

// Reads the info form. The three texts object_id, dc_title and res become empty when missing,
// while optional texts stay absent. The result is not marked cashed, unlike one read from an
// archive.
MediaContentRef MediaContent::initWithInfo(const quarn::Dictionary& d) {
  MediaContentRef c(new MediaContent);
  Values& v = c->v_;
  v.object_id = plist::string(d, "object_id").value_or("");
  v.dc_title = plist::string(d, "dc_title").value_or("");
  v.res = plist::string(d, "res").value_or("");
  v.res_duration = unsigned_of(d, "res_duration");
  v.originalMpeg2 = plist::integer(d, "original_mpeg2") != 0;
  v.broadcastType = unsigned_of(d, "broadcastWave");
  v.serviceName = plist::string(d, "serviceName");
  v.serviceId = static_cast<uint16_t>(plist::integer(d, "serviceId"));
  v.originalNetworkId = static_cast<uint16_t>(plist::integer(d, "originalNetworkId"));
  v.channelNumber = static_cast<uint16_t>(plist::integer(d, "threeDigitNumber"));
  v.channelBranch = static_cast<uint16_t>(plist::integer(d, "branchNumber"));
  v.startDate = date_of(d, "dc_date");
  // The end is derived, as the info gives only start and duration: a start at 1000 seconds with a
  // res_duration of 1800 ends at 2800. Without a start date there is no end date either.
  if (v.startDate) v.endDate = quarn::Date{v.startDate->seconds + static_cast<double>(plist::integer(d, "res_duration"))};
  v.labelText = plist::string(d, "label");
  v.isRecording = plist::boolean(d, "recordingState");
  v.recordedState = static_cast<int32_t>(plist::integer(d, "recordedState"));
  // hasRecordError is what tells whether there was an error. The text on the next line is set in
  // either case, for state 0 from the "CB-EM-011" key.
  v.hasRecordError = v.recordedState != 0;
  v.recordError = quarn::ui::localized_string(recordErrorKey(v.recordedState));
  c->resumeOffset_.store(static_cast<uint32_t>(plist::integer(d, "resumeOffset")));
  c->startOffset_ = static_cast<uint32_t>(plist::integer(d, "startOffset"));
  c->protected_.store(plist::boolean(d, "protection"));
  v.recordedSize = unsigned_of(d, "recordedSize");
  v.recordedTotalSize = unsigned_of(d, "recordedTotalSize");
  v.recordedFileSize = unsigned_of(d, "recordedFileSize");
  c->playbackState_.store(plist::integer(d, "viewingState"));
  v.recordedQuality = static_cast<int32_t>(plist::integer(d, "recordedQuality"));
  v.detachable = plist::boolean(d, "detachable");
  v.canPlayContent = plist::boolean(d, "canPlayContent");
  // Without a "program" dictionary the event, genre, video, rating and ca fields keep their
  // defaults.
  if (auto program = dictionary_of(d, "program")) {
    const quarn::Dictionary& p = *program;
    v.eventId = static_cast<uint16_t>(plist::integer(p, "eventId"));
    v.eventName = plist::string(p, "eventName");
    v.eventDescription = plist::string(p, "eventDescription");
    v.eventExtendedDescriptions = strings_of(p, "eventExtendedDescriptions");
    auto genre = p.find("genre");
    // The emptiness check must come before front(), which is undefined on empty data.
    if (genre != p.end() && genre->second.is_data() && !genre->second.data()->empty()) {
      const uint8_t first = genre->second.data()->front();
      // One byte carries both genres, the main one in the high four bits and the sub one in the
      // low four: 0x72 gives main 7 and sub 2. Further bytes are not read.
      v.genreMain = first >> 4;
      v.genreSub = first & 0x0F;
    }
    v.videoInfo = dictionary_of(p, "videoInfo");
    v.parentalControlInfo = static_cast<uint8_t>(plist::integer(p, "rating"));
    v.caPayService = plist::boolean(p, "ca.pay_service");
    v.caAvailable = plist::boolean(p, "ca.available");
  }
  return c;
}

// The atomics make the class uncopyable, so each is loaded and stored by hand; a new atomic field
// needs its own line here, while a new field in Values is copied with the rest. The cashed mark
// and the cached channel and guide item are left out, so the copy starts uncashed and looks them
// up itself. Each atomic is read separately, so an update made meanwhile by another thread may be
// in the copy for one field and not for another.
MediaContentRef MediaContent::copyOf(const MediaContent& o) {
  MediaContentRef c(new MediaContent);
  c->v_ = o.v_;
  c->startOffset_ = o.startOffset_;
  c->resumeOffset_.store(o.resumeOffset_.load());
  c->playbackState_.store(o.playbackState_.load());
  c->protected_.store(o.protected_.load());
  c->checked_.store(o.checked_.load());
  return c;
}

MediaContentRef MediaContent::mediaContentWithMediaContent(const MediaContent& o) { return copyOf(o); }

MediaContentRef MediaContent::mediaContentWithMediaContent(const MediaContent& o, uint16_t port) {
  MediaContentRef c = copyOf(o);
  if (port != 0) {
    if (auto url = changeUrlPort(o.v_.res, port)) c->v_.res = *url;
  }
  // Cleared for port 0 too, which is how this overload differs from the plain copy even when the
  // URL stays the same.
  c->v_.originalMpeg2 = false;
  return c;
}

// Counterpart of encodeWithCoder. Missing keys give defaults, so an archive that lacks some fields
// still reads; only a value that is no dictionary gives null. Fields the archive does not carry,
// such as canPlayContent, keep their defaults.
MediaContentRef MediaContent::initWithCoder(const quarn::Value& archive) {
  const quarn::Dictionary* a = archive.dictionary();
  if (!a) return nullptr;
  const quarn::Dictionary& d = *a;
  MediaContentRef c(new MediaContent);
  Values& v = c->v_;
  v.object_id = plist::string(d, "_object_id").value_or("");
  v.dc_title = plist::string(d, "_dc_title").value_or("");
  v.res = plist::string(d, "_res").value_or("");
  v.res_duration = unsigned_of(d, "_res_duration");
  v.originalMpeg2 = plist::boolean(d, "_originalMpeg2");
  v.eventId = static_cast<uint16_t>(plist::integer(d, "_eventId"));
  v.eventName = plist::string(d, "_eventName");
  v.eventDescription = plist::string(d, "_eventDescription");
  v.eventExtendedDescriptions = strings_of(d, "_eventExtendedDescriptions");
  v.broadcastType = unsigned_of(d, "_broadcastType");
  v.serviceName = plist::string(d, "_serviceName");
  v.serviceId = static_cast<uint16_t>(plist::integer(d, "_serviceId"));
  v.originalNetworkId = static_cast<uint16_t>(plist::integer(d, "_originalNetworkId"));
  v.channelNumber = unsigned_of(d, "_channelNumber");
  v.channelBranch = unsigned_of(d, "_channelBranch");
  v.startDate = date_of(d, "_startDate");
  // Read as stored, not computed from start and duration as in initWithInfo.
  v.endDate = date_of(d, "_endDate");
  v.genreMain = plist::integer(d, "_genreMain");
  v.genreSub = plist::integer(d, "_genreSub");
  v.videoInfo = dictionary_of(d, "_videoInfo");
  v.audioInfo = dictionary_of(d, "_audioInfo");
  v.subtitleInfo = dictionary_of(d, "_subtitleInfo");
  v.parentalControlInfo = static_cast<uint8_t>(plist::integer(d, "_parentalControlInfo"));
  v.caPayService = plist::boolean(d, "_caPayService");
  v.caAvailable = plist::boolean(d, "_caAvailable");
  v.labelText = plist::string(d, "_labelText");
  v.numberOfThumbnails = plist::integer(d, "_numberOfThumbnails");
  v.thumbnailInterval = plist::real(d, "_thumbnailInterval");
  v.recordedState = static_cast<int32_t>(plist::integer(d, "_recordedState"));
  // The finished text is archived, not its key, so it stays in the wording it had when the
  // recording was first read.
  v.recordError = plist::string(d, "_recordError");
  v.hasRecordError = plist::boolean(d, "_hasRecordError");
  c->startOffset_ = static_cast<uint32_t>(plist::integer(d, "_startOffset"));
  c->resumeOffset_.store(static_cast<uint32_t>(plist::integer(d, "_resumeOffset")));
  c->playbackState_.store(plist::integer(d, "_playbackState"));
  c->checked_.store(plist::boolean(d, "_checked"));
  v.isRecording = plist::boolean(d, "_isRecording");
  c->protected_.store(plist::boolean(d, "_isProtected"));
  v.recordedSize = unsigned_of(d, "_recordedSize");
  v.recordedTotalSize = unsigned_of(d, "_recordedTotalSize");
  v.recordedFileSize = unsigned_of(d, "_recordedFileSize");
  // Marks the object as coming from an archive; the mark itself is not written by encodeWithCoder.
  c->cashed_.store(true);
  return c;
}

quarn::Dictionary MediaContent::encodeWithCoder() const {
  quarn::Dictionary d;
  d["_object_id"] = v_.object_id;
  d["_dc_title"] = v_.dc_title;
  d["_res"] = v_.res;
  d["_res_duration"] = v_.res_duration;
  d["_originalMpeg2"] = v_.originalMpeg2;
  // Here and below, the braces allow only conversions that cannot lose a value, so a wider field
  // type would fail to compile instead of being cut.
  d["_eventId"] = int64_t{v_.eventId};
  put(d, "_eventName", v_.eventName);
  put(d, "_eventDescription", v_.eventDescription);
  if (v_.eventExtendedDescriptions) {
    quarn::Array items;
    for (const auto& s : *v_.eventExtendedDescriptions) items.emplace_back(s);
    d["_eventExtendedDescriptions"] = std::move(items);
  }
  d["_broadcastType"] = v_.broadcastType;
  put(d, "_serviceName", v_.serviceName);
  d["_serviceId"] = int64_t{v_.serviceId};
  d["_originalNetworkId"] = int64_t{v_.originalNetworkId};
  d["_channelNumber"] = v_.channelNumber;
  d["_channelBranch"] = v_.channelBranch;
  if (v_.startDate) d["_startDate"] = *v_.startDate;
  if (v_.endDate) d["_endDate"] = *v_.endDate;
  d["_genreMain"] = v_.genreMain;
  d["_genreSub"] = v_.genreSub;
  put(d, "_videoInfo", v_.videoInfo);
  put(d, "_audioInfo", v_.audioInfo);
  put(d, "_subtitleInfo", v_.subtitleInfo);
  d["_parentalControlInfo"] = int64_t{v_.parentalControlInfo};
  d["_caPayService"] = v_.caPayService;
  d["_caAvailable"] = v_.caAvailable;
  put(d, "_labelText", v_.labelText);
  d["_numberOfThumbnails"] = v_.numberOfThumbnails;
  d["_thumbnailInterval"] = v_.thumbnailInterval;
  d["_recordedState"] = int64_t{v_.recordedState};
  put(d, "_recordError", v_.recordError);
  d["_hasRecordError"] = v_.hasRecordError;
  d["_startOffset"] = int64_t{startOffset_};
  d["_resumeOffset"] = int64_t{resumeOffset()};
  d["_playbackState"] = playbackState();
  d["_checked"] = checked();
  d["_isRecording"] = v_.isRecording;
  d["_isProtected"] = isProtected();
  d["_recordedSize"] = v_.recordedSize;
  d["_recordedTotalSize"] = v_.recordedTotalSize;
  d["_recordedFileSize"] = v_.recordedFileSize;
  return d;
}

int MediaContent::recordingState() const {
  if (v_.isRecording) return 1;
  return v_.recordedState != 0 ? 2 : 0;
}

bool MediaContent::isCloudContent() const {
  static const std::string kSuffix = ".m3u8";
  // The length is compared first because the sizes are unsigned: for a res of 3 characters, 3 - 5
  // would wrap to a huge position and compare would throw. The match is case-sensitive and at the
  // very end, so "a.m3u8?x=1" does not count.
  return v_.res.size() >= kSuffix.size() && v_.res.compare(v_.res.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// Works without a lock. Two threads may both find the cache empty and both search; the later store
// wins, and each returns what it found itself. Once stored, the channel is kept for the life of
// this object, even if the list changes.
ChannelRef MediaContent::channel() const {
  ChannelRef cached = channel_.load();
  if (cached) return cached;
  ChannelRef found = ChannelList::sharedInstance().channelWithServiceId(v_.serviceId, v_.originalNetworkId);
  if (found) channel_.store(found);
  return found;
}

// Same caching as channel(), with the guide item identified by network, service and event
// together.
EPGItemRef MediaContent::epgItem() const {
  EPGItemRef cached = epgItem_.load();
  if (cached) return cached;
  EPGItemRef found =
      guideItemWithOriginalNetworkId(v_.originalNetworkId, v_.serviceId, v_.eventId);
  if (found) epgItem_.store(found);
  return found;
}

std::string MediaContent::description() const {
  char buf[2048];
  // snprintf cuts the text at 2047 characters and still terminates it, so long titles or URLs may
  // lose the end of the line. The ids print as four hex digits, for example 1024 as 0400.
  snprintf(buf, sizeof buf,
           "object_id=%s, dc_title=%s, res=%s, res_duration=%lld, eventId=%04x, serviceId=%04x, "
           "originalNetworkId=%04x, originalMpeg2=%d",
           v_.object_id.c_str(), v_.dc_title.c_str(), v_.res.c_str(), static_cast<long long>(v_.res_duration),
           unsigned{v_.eventId}, unsigned{v_.serviceId}, unsigned{v_.originalNetworkId}, v_.originalMpeg2 ? 1 : 0);
  return buf;
}

bool MediaContent::containsKeyword(const std::string& keyword) const {
  // An empty keyword selects every recording, even one without any texts.
  if (keyword.empty()) return true;
  const std::string key = prepared(keyword);
  // An absent text never matches. Each text is searched on its own, so a keyword cannot match
  // across the end of one and the start of the next.
  auto hit = [&](const std::optional<std::string>& text) {
    return text && prepared(*text).find(key) != std::string::npos;
  };
  if (hit(v_.eventName) || hit(v_.eventDescription) || hit(v_.serviceName)) return true;
  if (v_.eventExtendedDescriptions) {
    for (const auto& s : *v_.eventExtendedDescriptions) {
      if (hit(s)) return true;
    }
  }
  return false;
}

// This and the next three setters use the key names that initWithInfo reads, not the archive's.
// The getters go on returning the old value until a local update is made or a new object is built
// from fresh info.
void MediaContent::setLabelText(const std::string& label) const {
  Control::sharedInstance().editMediaContent(*this, quarn::Dictionary{{"label", label}});
}

void MediaContent::setResumeOffset(uint32_t offset) const {
  Control::sharedInstance().editMediaContent(*this, quarn::Dictionary{{"resumeOffset", int64_t{offset}}});
}

// The playback state goes by the name "viewingState" in the info form.
void MediaContent::setPlaybackState(int64_t state) const {
  Control::sharedInstance().editMediaContent(*this, quarn::Dictionary{{"viewingState", state}});
}

void MediaContent::setIsProtected(bool is_protected) const {
  Control::sharedInstance().editMediaContent(*this, quarn::Dictionary{{"protection", is_protected}});
}

std::shared_ptr<MediaContentLabel> MediaContentLabel::mediaContentLabelWithString(const std::string& text) {
  return std::make_shared<MediaContentLabel>(text);
}

bool MediaContentLabel::pass(const MediaContent& content) const {
  // The whole label must be equal, case included. A recording without a label never passes, not
  // even a filter whose text is empty; that one needs a label that is present and empty.
  return content.labelText() && *content.labelText() == text_;
}

size_t MediaContentLabel::hash() const { return std::hash<std::string>()(text_); }

std::shared_ptr<MediaContentGenre> MediaContentGenre::mediaContentGenreWithMain(int64_t main, int64_t sub) {
  return std::make_shared<MediaContentGenre>(main, sub);
}

std::optional<std::string> MediaContentGenre::name() const {
  return genreName(static_cast<unsigned>(main_ & 0xFF));
}

// Built from the name, so filters that are equal by main genre also hash equally. Unequal ones may
// share a hash: 7 and 263 have the same low 8 bits and so the same name, but operator== still
// tells them apart. The sub genre counts in neither.
size_t MediaContentGenre::hash() const { return std::hash<std::string>()(name().value_or("")); }

// The state inside the filter is atomic, so it can be changed while another thread is filtering;
// that run may then test some recordings against the old state and the rest against the new one.
std::shared_ptr<MediaContentPlaybackState> MediaContentPlaybackState::mediaContentWithPlaybackState(int64_t state) {
  return std::make_shared<MediaContentPlaybackState>(state);
}

std::shared_ptr<MediaContentAll> MediaContentAll::mediaContentAll() { return std::make_shared<MediaContentAll>(); }

}  // namespace mirsk
