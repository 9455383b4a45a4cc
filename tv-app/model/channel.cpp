/*
 * Builds channels from info dictionaries, archives or other channels, writes them back to
 * dictionaries, and answers questions about their kind, order and display text. Every way of
 * making one fills the stored fields first and then calls finish(), which derives the URL service
 * id and asks ChannelList for the short id. The broadcast type and the service id bits decide
 * nearly everything else: whether a channel is one-segment, visible or playable, and how its
 * number is printed. Only the tick, an atomic, and the URL, behind its own mutex, can change once
 * a channel is shared.
 */
#include "tv-app/model/channel.h"

#include <cstdio>
#include <cctype>

#include "platform/ui/strings.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/text_utility.h"

namespace mirsk {

namespace plist {

// Numbers and booleans both convert, so true reads as 1. A string of digits is not parsed and
// reads as 0, like a missing key.
int64_t integer(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !(it->second.is_number() || it->second.is_bool())) return 0;
  return it->second.to_integer();
}

bool boolean(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !(it->second.is_number() || it->second.is_bool())) return false;
  return it->second.to_bool();
}

// Returns a copy. A present but empty string stays distinct from an absent one, which the display
// methods and encodeWithCoder rely on.
std::optional<std::string> string(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !it->second.is_string()) return std::nullopt;
  return *it->second.string();
}

double real(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !(it->second.is_number() || it->second.is_bool())) return 0;
  return it->second.to_real();
}

}  // namespace plist

namespace {

// Keeps at most 16 ids. Elements that are not numbers are skipped without using up a place, and
// each id keeps its low 8 bits, so 258 is stored as 2.
std::vector<uint8_t> affiliation_ids(const quarn::Dictionary& d) {
  std::vector<uint8_t> out;
  auto it = d.find("affiliationIds");
  if (it == d.end() || !it->second.is_array()) return out;
  for (const auto& v : *it->second.array()) {
    if (out.size() == 16) break;
    if (v.is_number()) out.push_back(static_cast<uint8_t>(v.to_integer()));
  }
  return out;
}

// Three-way order as -1, 0 or 1. Narrower operands widen to 64 bits, and comparing instead of
// subtracting avoids wrapping around below zero.
int compare(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

// TR is the fallback for every id not named here, including the 0 that a dictionary without a
// network id gives.
BroadcastType Channel::broadcastTypeFromNetworkId(uint16_t id) {
  if (id == 6 || id == 7) return kBroadcastTypeCS;
  if (id == 4) return kBroadcastTypeBS;
  if (id == 0x200) return kBroadcastTypeTmm;
  return kBroadcastTypeTR;
}

uint16_t Channel::urlServiceIdFromUrl(const std::optional<std::string>& url) {
  // The first match of "http://.*\.([0-9A-Fa-f]+)\.bz1": from the first "http://", the
  // rightmost ".bz1" on the same line whose run of hexadecimal digits before it follows a
  // dot. Scanned by hand, so that a long text costs no deep recursion.
  if (!url) return 0;
  const std::string& u = *url;
  const size_t start = u.find("http://");
  if (start == std::string::npos) return 0;
  const size_t from = start + 7;
  size_t line_end = u.find_first_of("\r\n", from);
  if (line_end == std::string::npos) line_end = u.size();
  // Starts 4 characters before the line end so that a whole ".bz1" fits on the line, then steps
  // left to earlier occurrences. Reaching the scheme ends the search.
  for (size_t e = u.rfind(".bz1", line_end >= 4 ? line_end - 4 : 0); e != std::string::npos && e > from;
       e = e == 0 ? std::string::npos : u.rfind(".bz1", e - 1)) {
    if (e + 4 > line_end) continue;
    size_t d = e;
    while (d > from && isxdigit(static_cast<unsigned char>(u[d - 1]))) --d;
    // The digits must be a non-empty run with a dot directly before it, and that dot must lie
    // after the scheme. Otherwise the next ".bz1" to the left is tried.
    if (d == e || d == from || u[d - 1] != '.' || d - 1 < from) continue;
    uint32_t value = 0;
    for (size_t i = d; i < e; ++i) {
      const char c = u[i];
      // Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10. isxdigit has
      // already limited the characters to hexadecimal digits.
      const uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      // Above 0x0FFFFFFF another shift would lose the top digit. Once saturated the value stays at
      // 0xFFFFFFFF, since each further digit takes the same branch.
      value = value > 0x0FFFFFFF ? 0xFFFFFFFF : value << 4 | digit;  // saturates like a 32-bit scan
    }
    // Keeps the low 16 bits: ".0408.bz1" gives 0x0408 (1032), ".12345678.bz1" gives 0x5678, and a
    // saturated value gives 0xFFFF.
    return static_cast<uint16_t>(value);
  }
  return 0;
}

// Must run after url_ and channelRefId_ are set, because both results are computed from them. The
// short id lookup adds an entry to ChannelList's table when the channel is not known there yet, so
// making a channel has an effect outside the object.
void Channel::finish() {
  urlServiceId_ = urlServiceIdFromUrl(url_);
  shortChannelRefId_ = ChannelList::sharedInstance().getShortChannelRefIdFromChannelRefId(channelRefId_);
}

ChannelRef Channel::channelWithChannel(const Channel& o) {
  // The constructor is private, so std::make_shared could not reach it.
  ChannelRef c(new Channel);
  c->channelRefId_ = o.channelRefId_;
  c->intensity_ = o.intensity_;
  c->frequency_ = o.frequency_;
  c->phyNumber_ = o.phyNumber_;
  c->threeDigitNumbr_ = o.threeDigitNumbr_;
  c->branchNumber_ = o.branchNumber_;
  c->originalNetworkId_ = o.originalNetworkId_;
  c->transportStreamId_ = o.transportStreamId_;
  c->serviceId_ = o.serviceId_;
  c->serviceType_ = o.serviceType_;
  c->remoteControlKeyId_ = o.remoteControlKeyId_;
  c->tsName_ = o.tsName_;
  c->serviceName_ = o.serviceName_;
  c->checked_.store(o.checked());
  c->broadcastType_ = o.broadcastType_;
  // The source may be shared with other threads, so its URL is read through the locking getter.
  // The copy is not visible to anyone yet and its fields are written directly.
  c->url_ = o.url();
  c->affiliationIds_ = o.affiliationIds_;
  c->lastScanNotSynced_ = o.lastScanNotSynced_;
  c->remoteProhibit_ = o.remoteProhibit_;
  c->isOriginalMpeg2_ = o.isOriginalMpeg2_;
  c->finish();
  return c;
}

// The plain copy has already derived a service id from the old URL, so it is derived again here
// from the new one. When no URL results, the id becomes 0.
ChannelRef Channel::channelWithChannel(const Channel& o, uint16_t port) {
  ChannelRef c = channelWithChannel(o);
  auto url = c->url_ ? changeUrlPort(*c->url_, port) : std::nullopt;
  c->url_ = url;
  c->urlServiceId_ = urlServiceIdFromUrl(url);
  return c;
}

// Each number is cast to the width of its field and keeps only the low bits that fit. The
// reference id is built from the dictionary's network and service ids, not read from it, whereas
// initWithCoder reads a stored one.
ChannelRef Channel::channelWithInfo(const quarn::Dictionary& d) {
  ChannelRef c(new Channel);
  c->intensity_ = static_cast<uint32_t>(plist::integer(d, "intensity"));
  c->frequency_ = static_cast<uint32_t>(plist::integer(d, "frequency"));
  c->phyNumber_ = static_cast<uint32_t>(plist::integer(d, "phyNumber"));
  c->threeDigitNumbr_ = static_cast<uint16_t>(plist::integer(d, "threeDigitNumbr"));
  c->branchNumber_ = static_cast<uint8_t>(plist::integer(d, "branchNumber"));
  c->originalNetworkId_ = static_cast<uint16_t>(plist::integer(d, "originalNetworkId"));
  c->transportStreamId_ = static_cast<uint16_t>(plist::integer(d, "transportStreamId"));
  c->serviceId_ = static_cast<uint16_t>(plist::integer(d, "serviceId"));
  c->serviceType_ = static_cast<uint8_t>(plist::integer(d, "serviceType"));
  c->remoteControlKeyId_ = static_cast<uint8_t>(plist::integer(d, "remoteControlKeyId"));
  c->tsName_ = plist::string(d, "tsName");
  c->serviceName_ = plist::string(d, "serviceName");
  c->url_ = plist::string(d, "url");
  c->checked_.store(plist::boolean(d, "checked"));
  c->lastScanNotSynced_ = plist::boolean(d, "lastScanNotSynced");
  c->remoteProhibit_ = plist::boolean(d, "remoteProhibit");
  c->isOriginalMpeg2_ = plist::boolean(d, "originalMpeg2");
  c->affiliationIds_ = affiliation_ids(d);
  // Widening before the shift keeps it unsigned; a uint16_t would promote to int, and ids from
  // 0x8000 up would reach its sign bit. Network 4 with service 101 gives 0x00040065. finish()
  // needs this value, so it comes first.
  c->channelRefId_ = uint32_t{c->originalNetworkId_} << 16 | c->serviceId_;
  c->broadcastType_ = broadcastTypeFromNetworkId(c->originalNetworkId_);
  c->finish();
  return c;
}

ChannelRef Channel::initWithCoder(const quarn::Value& archive) {
  // Only a value that is no dictionary is refused. An empty dictionary still gives a channel, with
  // zeros and absent texts.
  const quarn::Dictionary* d = archive.dictionary();
  if (!d) return nullptr;
  ChannelRef c(new Channel);
  c->intensity_ = static_cast<uint32_t>(plist::integer(*d, "intensity"));
  // Taken as stored; it is not rebuilt from the network and service ids when the key is missing,
  // and then stays 0.
  c->channelRefId_ = static_cast<uint32_t>(plist::integer(*d, "channelRefId"));
  c->frequency_ = static_cast<uint32_t>(plist::integer(*d, "frequency"));
  c->phyNumber_ = static_cast<uint32_t>(plist::integer(*d, "phyNumber"));
  c->threeDigitNumbr_ = static_cast<uint16_t>(plist::integer(*d, "threeDigitNumbr"));
  c->branchNumber_ = static_cast<uint8_t>(plist::integer(*d, "branchNumber"));
  c->originalNetworkId_ = static_cast<uint16_t>(plist::integer(*d, "originalNetworkId"));
  c->transportStreamId_ = static_cast<uint16_t>(plist::integer(*d, "transportStreamId"));
  c->serviceId_ = static_cast<uint16_t>(plist::integer(*d, "serviceId"));
  c->serviceType_ = static_cast<uint8_t>(plist::integer(*d, "serviceType"));
  c->remoteControlKeyId_ = static_cast<uint8_t>(plist::integer(*d, "remoteControlKeyId"));
  c->tsName_ = plist::string(*d, "tsName");
  c->serviceName_ = plist::string(*d, "serviceName");
  c->checked_.store(plist::boolean(*d, "checked"));
  c->url_ = plist::string(*d, "url");
  c->affiliationIds_ = affiliation_ids(*d);
  c->lastScanNotSynced_ = plist::boolean(*d, "lastScanNotSynced");
  c->remoteProhibit_ = plist::boolean(*d, "remoteProhibit");
  c->isOriginalMpeg2_ = plist::boolean(*d, "originalMpeg2");
  // "logoImageData" of older archives is read and dropped: nothing is kept of it.
  c->broadcastType_ = broadcastTypeFromNetworkId(c->originalNetworkId_);
  c->finish();
  return c;
}

// The keys must stay the same as those initWithCoder reads, or the field comes back as 0, false or
// absent. The broadcast type, the URL service id and the short id are not written, since
// initWithCoder derives them again.
quarn::Dictionary Channel::encodeWithCoder() const {
  quarn::Dictionary d;
  d["intensity"] = int64_t{intensity_};
  d["channelRefId"] = int64_t{channelRefId_};
  d["frequency"] = int64_t{frequency_};
  d["phyNumber"] = int64_t{phyNumber_};
  d["threeDigitNumbr"] = int64_t{threeDigitNumbr_};
  d["branchNumber"] = int64_t{branchNumber_};
  d["originalNetworkId"] = int64_t{originalNetworkId_};
  d["transportStreamId"] = int64_t{transportStreamId_};
  d["serviceId"] = int64_t{serviceId_};
  d["serviceType"] = int64_t{serviceType_};
  d["remoteControlKeyId"] = int64_t{remoteControlKeyId_};
  // An absent text leaves its key out, so that it reads back as absent and not as an empty string.
  if (tsName_) d["tsName"] = *tsName_;
  if (serviceName_) d["serviceName"] = *serviceName_;
  d["checked"] = checked();
  // One locked copy serves both the test and the store, so a setUrl on another thread cannot come
  // between them.
  if (auto u = url()) d["url"] = *u;
  quarn::Array ids;
  for (uint8_t id : affiliationIds_) ids.emplace_back(int64_t{id});
  d["affiliationIds"] = std::move(ids);
  d["lastScanNotSynced"] = lastScanNotSynced_;
  d["remoteProhibit"] = remoteProhibit_;
  d["originalMpeg2"] = isOriginalMpeg2_;
  return d;
}

// Returns a copy made under the lock. A reference would let the caller read the string while
// setUrl replaces it.
std::optional<std::string> Channel::url() const {
  std::lock_guard<std::mutex> lock(urlMutex_);
  return url_;
}

void Channel::setUrl(std::optional<std::string> url) {
  std::lock_guard<std::mutex> lock(urlMutex_);
  url_ = std::move(url);
}

// The service kind is packed into the service id. Network 0x200 uses the top four bits, so 0x8001
// gives 8. Elsewhere it is bits 7 and 8: 0x0400 gives 0 and 0x0580 gives 3, the value isOneseg
// looks for.
uint8_t Channel::serviceTypeFromServiceId() const {
  if (originalNetworkId_ == 0x200) return static_cast<uint8_t>(serviceId_ >> 12);
  return static_cast<uint8_t>((serviceId_ >> 7) & 3);
}

bool Channel::isOneseg() const { return broadcastType_ == kBroadcastTypeTR && serviceTypeFromServiceId() == 3; }

bool Channel::isTvService() const {
  switch (broadcastType_) {
    case kBroadcastTypeBS:
    case kBroadcastTypeCS:
      return true;
    case kBroadcastTypeTR:
      return serviceTypeFromServiceId() == 0;
    case kBroadcastTypeTmm:
      return serviceTypeFromServiceId() == 8;
  }
  return false;
}

// One-segment services pass whatever their service type. This is how the preset rows with type
// 0xC0 get through, as no caller here lists that type. Service ids from 0xFFF0 up are refused in
// either case.
bool Channel::isSupportedChannel(const std::vector<uint8_t>& types) const {
  bool listed = false;
  for (uint8_t t : types) listed = listed || t == serviceType_;
  return (listed || isOneseg()) && serviceId_ < 0xFFF0;
}

// Tmm channels are judged by the service id alone and their service type is ignored. The others
// need a listed type or must be one-segment.
bool Channel::isVisibleService() const {
  if (broadcastType_ == kBroadcastTypeTmm) return serviceTypeFromServiceId() == 8;
  return isSupportedChannel({0x01, 0xA5});
}

// Accepts two more service types than isVisibleService but has no special case for Tmm, which must
// carry a listed type here.
bool Channel::isPlayableService() const { return isSupportedChannel({0x01, 0xA5, 0xA1, 0xA3}); }

// Decides whether ChannelList::setChannels replaces its objects. The tick, intensity, service
// type, affiliation ids and MPEG-2 flag are not compared, so lists that differ only in those count
// as equal.
bool Channel::isContentEqual(const Channel& o) const {
  if (!isEqual(o)) return false;
  if (frequency_ != o.frequency_ || phyNumber_ != o.phyNumber_ || threeDigitNumbr_ != o.threeDigitNumbr_ ||
      branchNumber_ != o.branchNumber_ || originalNetworkId_ != o.originalNetworkId_ ||
      transportStreamId_ != o.transportStreamId_ || serviceId_ != o.serviceId_ ||
      remoteControlKeyId_ != o.remoteControlKeyId_ || urlServiceId_ != o.urlServiceId_ ||
      lastScanNotSynced_ != o.lastScanNotSynced_ || remoteProhibit_ != o.remoteProhibit_) {
    return false;
  }
  // A text missing on either side matches anything; only two present and different texts make the
  // channels differ.
  auto same = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return !a || !b || *a == *b;
  };
  return same(tsName_, o.tsName_) && same(serviceName_, o.serviceName_) && same(url(), o.url());
}

// The broadcast type sits above the number, so lists order as TR, BS, CS, with Tmm first because
// its type part stays 0. The number part is at most 65535 * 1000 + 255 = 65535255, below
// 0x10000000, and never reaches the type bits. Number 101 with branch 2 contributes 101002.
uint32_t Channel::sortId() const {
  uint32_t type = 0;
  if (broadcastType_ == kBroadcastTypeTR) type = 0x10000000;
  if (broadcastType_ == kBroadcastTypeBS) type = 0x20000000;
  if (broadcastType_ == kBroadcastTypeCS) type = 0x30000000;
  return type | (uint32_t{threeDigitNumbr_} * 1000 + branchNumber_);
}

int Channel::compareToSortId(const Channel& o) const { return compare(sortId(), o.sortId()); }

// The branch only breaks ties between equal numbers. The broadcast type plays no part, unlike in
// sortId.
int Channel::compareToThreeDigitNumber(const Channel& o) const {
  int c = compare(threeDigitNumbr_, o.threeDigitNumbr_);
  return c != 0 ? c : compare(branchNumber_, o.branchNumber_);
}

int Channel::compareToServiceId(const Channel& o) const { return compare(serviceId_, o.serviceId_); }

std::string Channel::threeDigitAndBranchString() const {
  if (threeDigitNumbr_ == 0) return "";
  unsigned number = threeDigitNumbr_;
  // One-segment numbers carry an offset of 600 (see parsePresetTable), which is taken off for
  // display: 611 prints as "011", or "011-1" with branch 1.
  if (isOneseg() && number >= 600) number -= 600;
  char buf[32];
  if (branchNumber_ != 0) {
    snprintf(buf, sizeof buf, "%03u-%u", number, unsigned{branchNumber_});
  } else {
    snprintf(buf, sizeof buf, "%03u", number);
  }
  return buf;
}

// Only TR channels show their three-digit number; the others show the service id, padded to at
// least three digits.
std::string Channel::displayChannel() const {
  if (broadcastType_ == kBroadcastTypeTR) return threeDigitAndBranchString();
  char buf[16];
  snprintf(buf, sizeof buf, "%03u", unsigned{serviceId_});
  return buf;
}

// The fallback applies only when the service name is absent; an empty one is returned as it is.
std::optional<std::string> Channel::displayServiceName() const { return serviceName_ ? serviceName_ : tsName_; }

std::optional<std::string> Channel::displayBroadcastTypeName() const {
  switch (broadcastType_) {
    case kBroadcastTypeTR:
      return quarn::ui::localized_string("TR");
    case kBroadcastTypeBS:
      return quarn::ui::localized_string("BS");
    case kBroadcastTypeCS:
      return quarn::ui::localized_string("CS");
    case kBroadcastTypeTmm:
      return quarn::ui::localized_string("Tmm");
  }
  return std::nullopt;
}

// A Tmm channel may give no label at all. Any other always gives one, with "---" in place of a
// missing name, such as "011 ---".
std::optional<std::string> Channel::listLabelString() const {
  if (broadcastType_ == kBroadcastTypeTmm) return serviceName_;
  return threeDigitAndBranchString() + " " + (serviceName_ ? *serviceName_ : "---");
}

std::string Channel::description() const {
  std::string ids;
  // At most 16 ids of up to three digits and a space each, so this part takes no more than 64
  // characters of the buffer. snprintf would cut longer text instead of overrunning it.
  for (uint8_t id : affiliationIds_) ids += std::to_string(id) + " ";
  char buf[512];
  snprintf(buf, sizeof buf,
           "frequency: %d, threeDigitNumbr: %d, originalNetworkId: %u, serviceId: %u, serviceType: %u, "
           "checked: %d, affiliationIds:%s, lastScanNotSynced:%s, remoteProhibit:%s",
           static_cast<int>(frequency_), int{threeDigitNumbr_}, unsigned{originalNetworkId_}, unsigned{serviceId_},
           unsigned{serviceType_}, checked() ? 1 : 0, ids.c_str(), lastScanNotSynced_ ? "true" : "false",
           remoteProhibit_ ? "true" : "false");
  return buf;
}

}  // namespace mirsk
