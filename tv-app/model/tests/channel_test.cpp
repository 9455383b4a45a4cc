// The channel value object: display numbers, classification, identity, order, URL service ids,
// archives and tunnel copies.
#include <algorithm>

#include "tv-app/model/tests/model_values.h"

namespace {

using mirsk::Channel;
using mirsk::ChannelRef;
using model_test::make;
using model_test::ModelValues;
using model_test::Spec;

// One row of the table. Spec fields a row leaves out keep the defaults of make, a channel of
// network 0x7FE1 and service 0x0400 numbered 11, so each row names just what matters to it.
struct DisplayCase {
  const char* what;
  Spec spec;
  const char* display;
  bool visible;
  bool playable;
};

// Visible and playable are separate answers: type 0xA1 plays without being listed, while the Tmm
// service 0x8001 is listed without being playable. A change to one test must not be carried over
// to the other.
TEST_F(ModelValues, ChannelEdgeCases) {
  const DisplayCase cases[] = {
      {"one-segment 611 shows 011", {.sid = 0x0598, .number = 611, .type = 0xC0}, "011", true, true},
      {"full segment 11 branch 2", {.sid = 0x0401, .number = 11, .branch = 2}, "011-2", true, true},
      {"BS shows its service id", {.onid = 4, .sid = 101, .number = 101}, "101", true, true},
      {"no number shows nothing", {.number = 0}, "", true, true},
      {"service id 0xFFF0 is hidden", {.sid = 0xFFF0, .number = 611, .type = 0xC0}, "011", false, false},
      {"terrestrial partial reception of type 0xC0", {.sid = 0x0588, .number = 611, .type = 0xC0}, "011", true, true},
      {"BS of type 0xC0 with the partial bits", {.onid = 4, .sid = 0x0588, .type = 0xC0}, "1416", false, false},
      {"type 0xA1 plays but is not listed", {.type = 0xA1}, "011", false, true},
      {"Tmm with bits 15-12 of 8", {.onid = 0x200, .sid = 0x8001, .number = 0, .type = 0xC0}, "32769", true, false},
      {"Tmm with bits 15-12 of 4", {.onid = 0x200, .sid = 0x4001, .number = 0}, "16385", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelRef ch = make(c.spec);
    // Terrestrial numbers show three digits, and a one-segment 611 loses its hundreds digit to
    // give "011". BS shows the service id in decimal, so 0x0588 reads "1416" although the number
    // was left at its default. Tmm does the same: 0x8001 is "32769".
    EXPECT_EQ(ch->displayChannel(), c.display);
    EXPECT_EQ(ch->isVisibleService(), c.visible);
    EXPECT_EQ(ch->isPlayableService(), c.playable);
  }
  // The label is the display number, a space and the name, so an empty number leaves the leading
  // space. A missing name becomes "---" for a terrestrial channel, but leaves a Tmm channel with
  // no label at all.
  EXPECT_EQ(*make({.number = 0})->listLabelString(), " Quarn");
  EXPECT_EQ(*make({.name = std::nullopt})->listLabelString(), "011 ---");
  EXPECT_FALSE(make({.onid = 0x200, .sid = 0x8001, .name = std::nullopt})->listLabelString());
  // The service id alone does not decide this: the same 0x0598 counts as one-segment on the
  // default terrestrial network and not on network 4.
  EXPECT_TRUE(make({.sid = 0x0598})->isOneseg());
  EXPECT_FALSE(make({.onid = 4, .sid = 0x0598})->isOneseg());
}

TEST_F(ModelValues, ChannelIdentityAndContentEquality) {
  ChannelRef a = make({});
  ChannelRef other_everything = make({.number = 99, .branch = 3, .name = "Other", .intensity = 1});
  EXPECT_TRUE(a->isEqual(*other_everything));
  EXPECT_FALSE(a->isContentEqual(*other_everything));
  // The reference id packs the network id into the upper 16 bits and the service id into the lower
  // 16: 0x7FE1 and 0x0400 give 0x7FE10400.
  EXPECT_EQ(a->channelRefId(), 0x7FE10400u);

  EXPECT_FALSE(a->isContentEqual(*make({.name = "Renamed"})));
  EXPECT_TRUE(a->isContentEqual(*make({.intensity = 99, .checked = true})));
  EXPECT_TRUE(a->isContentEqual(*make({.name = std::nullopt})));  // names compared only when both have one
  EXPECT_FALSE(a->isEqual(*make({.sid = 0x0401})));
}

TEST_F(ModelValues, SortIdOrdersTmmThenTerrestrialBsCs) {
  std::vector<ChannelRef> list = {
      make({.onid = 7, .sid = 0x0100, .number = 55}),  make({.onid = 4, .sid = 101, .number = 101}),
      make({.sid = 0x0408, .number = 41}),             make({.sid = 0x0401, .number = 11, .branch = 2}),
      make({.onid = 0x200, .sid = 0x8001, .number = 0}), make({.sid = 0x0400, .number = 11})};
  // std::sort needs a strict order, so a pair that compares as 0 must answer false here; hence "<
  // 0" and not "<= 0".
  std::sort(list.begin(), list.end(), [](const ChannelRef& a, const ChannelRef& b) { return a->compareToSortId(*b) < 0; });
  std::vector<uint32_t> order;
  for (const auto& c : list) order.push_back(c->channelRefId());
  // The broadcast class outranks the plain reference id: BS 0x00040065 (service 101 is 0x65) is
  // numerically smaller than the terrestrial ids yet comes after them. The list starts in a
  // different order, so leaving it unsorted would fail.
  EXPECT_EQ(order, (std::vector<uint32_t>{0x02008001, 0x7FE10400, 0x7FE10401, 0x7FE10408, 0x00040065, 0x00070100}));
}

TEST_F(ModelValues, UrlServiceIdComesFromTheDigitsBeforeBz1) {
  const struct {
    std::optional<std::string> url;
    // 0 means that no id was found; the digits are read as hexadecimal, so "05a0" gives 0x05A0.
    uint16_t id;
  } cases[] = {
      {"http://10.0.0.2:40080/live/ch.7fe1.0400.bz1", 0x0400},
      {"http://10.0.0.2:40080/live/a.b.c.05a0.bz1?x=1", 0x05A0},
      {"http://10.0.0.2:40080/live/ch.0400.ts", 0},
      {"rtsp://10.0.0.2/live/ch.0400.bz1", 0},
      {"http://h/a.0500.bz1/b.12.34.bz1", 0x34},
      {"see http://h/a.0401.bz1", 0x0401},
      {"http://h/zz0400.bz1", 0},
      {"http://.0400.bz1", 0x0400},
      {"http://h/a.0400.bz1\n.0500.bz1", 0x0400},
      {"http://h/" + std::string(100000, 'a') + ".1.bz1", 1},
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("(none)"));
    EXPECT_EQ(make({.url = c.url})->urlServiceId(), c.id);
  }
  // The setter keeps the id the channel was made with.
  ChannelRef ch = make({.url = "http://h:1/x.0400.bz1"});
  ch->setUrl("http://h:1/x.0500.bz1");
  EXPECT_EQ(ch->urlServiceId(), 0x0400);
}

TEST_F(ModelValues, TunnelCopyChangesOnlyThePort) {
  ChannelRef ch = make({.url = "http://192.168.1.5:40080/live/ch.7fe1.0400.bz1?q=1", .checked = true});
  ch->setChecked(true);
  ChannelRef copy = Channel::channelWithChannel(*ch, 51000);
  EXPECT_EQ(copy->url(), "http://192.168.1.5:51000/live/ch.7fe1.0400.bz1?q=1");
  EXPECT_TRUE(copy->isEqual(*ch));
  EXPECT_EQ(copy->serviceName(), ch->serviceName());
  EXPECT_EQ(copy->frequency(), ch->frequency());
  EXPECT_EQ(copy->urlServiceId(), 0x0400);
  EXPECT_EQ(copy->shortChannelRefId(), ch->shortChannelRefId());
  EXPECT_EQ(copy->checked(), true);
  EXPECT_EQ(copy->broadcastType(), ch->broadcastType());
  // A URL whose port cannot be replaced, here one with the ftp scheme, is dropped from the copy
  // instead of being carried over with its old port.
  EXPECT_FALSE(Channel::channelWithChannel(*make({.url = "ftp://h:1/x.0400.bz1"}), 51000)->url());
}

TEST_F(ModelValues, ChannelArchiveRoundTripAndWrongKinds) {
  quarn::Dictionary info{{"originalNetworkId", 4},    {"serviceId", 211},        {"threeDigitNumbr", 211},
                         {"serviceType", 1},          {"tsName", "BS Quarn"},    {"remoteProhibit", true},
                         {"originalMpeg2", true},     {"lastScanNotSynced", true}, {"checked", true},
                         {"affiliationIds", quarn::Array{1, 2, 3}}, {"url", "http://h:1/a.00d3.bz1"}};
  ChannelRef ch = Channel::channelWithInfo(info);
  quarn::Dictionary archive = ch->encodeWithCoder();
  // Derived values stay out of the archive and are worked out again on decoding: network id 4
  // gives BS, and "00d3" in the URL gives 0xD3. An archive therefore cannot disagree with the
  // fields they come from.
  EXPECT_FALSE(archive.count("broadcastType") || archive.count("urlServiceId") || archive.count("shortChannelRefId"));
  ChannelRef back = Channel::initWithCoder(archive);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isContentEqual(*ch));
  EXPECT_EQ(back->broadcastType(), mirsk::kBroadcastTypeBS);
  EXPECT_EQ(back->urlServiceId(), 0xD3);
  EXPECT_EQ(back->affiliationIds(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(back->remoteProhibit() && back->isOriginalMpeg2() && back->checked());

  // A key of the wrong kind reads as absent; an archive without "url" has none.
  archive["serviceName"] = 5;
  // Text under a numeric key does not fail the whole archive: the channel is still made and its
  // service id reads 0. Only a value that is no dictionary, as in the last check, gives no
  // channel.
  archive["serviceId"] = "not a number";
  archive.erase("url");
  back = Channel::initWithCoder(archive);
  EXPECT_FALSE(back->serviceName());
  EXPECT_EQ(back->serviceId(), 0);
  EXPECT_FALSE(back->url());
  EXPECT_EQ(back->urlServiceId(), 0);
  EXPECT_FALSE(Channel::initWithCoder(quarn::Value("not an archive")));
}

}  // namespace
