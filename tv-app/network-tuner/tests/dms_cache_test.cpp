// The content-directory cache: re-parse only on a new update id, what a broken or missing
// result does to each kind of container, the file maps' size questions, the recording lookup
// by numeric id, and the per-day store.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/network-tuner/dms_cache.h"

namespace {

// Declares the prefixes that the items use; without them the dc:, upnp: and bz: names would be
// unbound.
std::string didl(const std::string& body) {
  return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
         "xmlns:bz=\"urn:schemas-tavrel-com:metadata-1-0/bz/\">" + body + "</DIDL-Lite>";
}

// Item i gets the id "c" + i and the service 0x040i, so three items are c0 to c2 with 0x0400 to
// 0x0402. Zero items give a valid, empty list.
std::string channels(int n) {
  std::string body;
  for (int i = 0; i < n; ++i)
    body += "<item id=\"c" + std::to_string(i) + "\"><dc:title>ch</dc:title>"
            "<bz:serviceID>0x040" + std::to_string(i) + "</bz:serviceID></item>";
  return didl(body);
}

std::string progress_and_message(bool withMessage) {
  std::string body =
      "<item id=\"p1\"><upnp:class>object.item.textItem.progressInfo</upnp:class>"
      "<bz:progressType>scan</bz:progressType></item>";
  if (withMessage)
    body += "<item id=\"m\"><upnp:class>object.item.textItem.autoMessage</upnp:class>"
            "<dc:description>hello</dc:description></item>";
  return didl(body);
}

size_t count(DmsCacheManager& cache, int wave) {
  std::vector<BzVideoBroadcast> list;
  EXPECT_EQ(cache.getChannelList(list, wave), 0u);
  return list.size();
}

// Well-formed up to where it stops: both elements are left open, so it cannot be parsed as a
// document.
const char* kBroken = "<DIDL-Lite><item id=\"x\">";

// Each row: the container, a first update and a second one, and what the second leaves.
struct Row {
  const char* what;
  CdsContainerType type;
  std::string first, firstId;
  const char* second;  // null: no document
  const char* secondId;
  bool force;
  bool changed;          // the second update's answer
  size_t itemsAfter;     // list length after the second update
  const char* idAfter;   // the container's id after the second update
};

// Reads the length and the id under the container's own lock so that they belong together. For the
// state container the length is that of the progress list; the auto message is not counted.
size_t items_of(DmsCacheManager& cache, CdsContainerType type, std::string& id) {
  switch (type) {
    case kCdsTerrestrial:
    case kCdsBs:
    case kCdsCs: {
      BzChannelGroupUnit& u = *cache.channelUnit(type);
      Lock l(u.lock);
      id = u.updateId;
      return u.items.size();
    }
    case kCdsRecordings: {
      BzRecContainer& c = cache.storageSystem().recordings;
      Lock l(c.lock);
      id = c.updateId;
      return c.items.size();
    }
    case kCdsState: {
      BzStateContainer& c = cache.originalContainer().state;
      Lock l(c.lock);
      id = c.updateId;
      return c.progress.size();
    }
    case kCdsInformation: {
      BzInfoContainer& c = cache.originalContainer().info;
      Lock l(c.lock);
      id = c.updateId;
      return c.networks.size();
    }
    default: return 0;
  }
}

TEST(DmsCache, UpdatesAsATable) {
  const std::string info =
      didl("<item id=\"n\"><upnp:class>object.item.textItem.networkInfo</upnp:class></item>");
  // Named so that the pointers in the rows stay valid for the whole loop.
  const std::string three = channels(3), none = didl("");
  // A broken document leaves channels and recordings as they were and counts as no change. The
  // state container differs: it answers true and loses its progress list, yet keeps the old id. A
  // missing document empties the list and takes the new id, and force gets past an equal id.
  const Row rows[] = {
      {"same id twice", kCdsTerrestrial, channels(2), "5", three.c_str(), "5", false, false, 2, "5"},
      {"new id re-parses", kCdsTerrestrial, channels(2), "5", none.c_str(), "6", false, true, 0, "6"},
      {"no document resets", kCdsBs, channels(2), "5", nullptr, "-1", false, true, 0, "-1"},
      {"broken text keeps list and id", kCdsBs, channels(2), "5", kBroken, "6", false, false, 2, "5"},
      {"broken recordings keep list", kCdsRecordings, channels(3), "1", kBroken, "2", false, false, 3, "1"},
      {"broken state keeps id", kCdsState, progress_and_message(true), "1", kBroken, "2", false, true, 0, "1"},
      {"info forced with same id", kCdsInformation, info, "1", info.c_str(), "1", true, true, 1, "1"},
      {"info same id unforced", kCdsInformation, info, "1", info.c_str(), "1", false, false, 1, "1"},
  };
  for (const Row& r : rows) {
    // A new cache for each row, so that the first update is a real change and no id carries over.
    DmsCacheManager cache;
    EXPECT_TRUE(cache.update(r.type, r.first.c_str(), r.firstId.c_str(), 0, false)) << r.what;
    EXPECT_EQ(cache.update(r.type, r.second, r.secondId, 0, r.force), r.changed) << r.what;
    std::string id;
    EXPECT_EQ(items_of(cache, r.type, id), r.itemsAfter) << r.what;
    EXPECT_EQ(id, r.idAfter) << r.what;
  }
}

TEST(DmsCache, ChannelFlagsTypeTwentyOneAndResetOfAnUnknownList) {
  DmsCacheManager cache;
  EXPECT_FALSE(cache.isTunerChannelList());
  // A reset of a list that is already unknown changes nothing, and still counts as updated.
  EXPECT_FALSE(cache.update(kCdsBs, nullptr, "-1", 0, false));
  EXPECT_TRUE(cache.listUpdated(1));
  EXPECT_TRUE(cache.update(kCdsTerrestrial, channels(1).c_str(), "1", 0, false));
  EXPECT_FALSE(cache.update(kCdsTerrestrial, channels(1).c_str(), "1", 0, false));
  // The repeated update returned false, but the list still counts as updated. The flag says that
  // an answer was handled, not that the content changed.
  EXPECT_TRUE(cache.listUpdated(0));
  cache.update(kCdsCs, channels(1).c_str(), "1", 0, false);
  EXPECT_TRUE(cache.isTunerChannelList());
  // The kCdsBs list was only reset, so the one channel found under wave 1 comes from the kCdsCs
  // update.
  EXPECT_EQ(count(cache, 1), 1u);
  std::vector<BzVideoBroadcast> list;
  EXPECT_EQ(cache.getChannelList(list, 3), DmsCacheManager::kBadArgument);
  // Types that do not belong to the calls used here are refused with false, even with a valid
  // document and a new id.
  EXPECT_FALSE(cache.update(kCdsRecordingsByDay, channels(1).c_str(), "9", 0, false));
  EXPECT_FALSE(cache.updateChannelList({}, "3", kCdsRecordings));
}

TEST(DmsCache, StateKeepsTheAutoMessageAndDropsOldProgress) {
  DmsCacheManager cache;
  ASSERT_TRUE(cache.update(kCdsState, progress_and_message(true).c_str(), "1", 0, false));
  const std::string onlyProgress =
      didl("<item id=\"p2\"><upnp:class>object.item.textItem.progressInfo</upnp:class>"
           "<bz:progressType>epg</bz:progressType></item>");
  // The second document carries no auto message. The progress list is replaced as a whole, while
  // the message from the first document stays.
  ASSERT_TRUE(cache.update(kCdsState, onlyProgress.c_str(), "2", 0, false));
  BzStateContainer& s = cache.originalContainer().state;
  Lock l(s.lock);
  ASSERT_EQ(s.progress.size(), 1u);
  EXPECT_EQ(s.progress[0].bz_progressType, "epg");
  EXPECT_EQ(s.autoMessage.dc_description, "hello");
}

TEST(DmsCache, FileMapsAnswerSizesAndReplaceEntries) {
  DmsCacheManager cache;
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  cache.updateThumbnail(7, bytes, 5);
  uint32_t size = 0;
  // The three kinds of answer: a null buffer gives the size, a buffer that is too small gives the
  // size needed and is left untouched, and a sufficient one gets the bytes.
  EXPECT_EQ(cache.getThumbnail(7, nullptr, size), 0u);
  EXPECT_EQ(size, 5u);
  uint8_t out[5] = {};
  size = 4;
  EXPECT_EQ(cache.getThumbnail(7, out, size), DmsCacheManager::kTooSmall);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(out[0], 0);
  size = 5;
  EXPECT_EQ(cache.getThumbnail(7, out, size), 0u);
  EXPECT_EQ(memcmp(out, bytes, 5), 0);
  size = 99;
  EXPECT_EQ(cache.getEpg(1, out, size), DmsCacheManager::kNotCached);
  // A missing entry sets the size to 0, so the 99 from before does not survive.
  EXPECT_EQ(size, 0u);

  // The second logo of one key replaces the first (whose block the cache releases; the
  // sanitizer runs see a leak or a double release here).
  cache.updateLogo(0x20400, new uint8_t[3]{9, 9, 9}, 3);
  cache.updateLogo(0x20400, new uint8_t[2]{7, 8}, 2);
  size = 2;
  EXPECT_EQ(cache.getLogo(0x20400, out, size), 0u);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(out[0], 7);
}

TEST(DmsCache, RecordingsAreFoundByTheirNumericId) {
  DmsCacheManager cache;
  BzVideoItem a, b, c;
  // This plain "7" stands first in the list, yet the lookup of 7 must find "RC0007": the number is
  // read after the two-letter prefix.
  a.object_id = "7";
  b.object_id = "RC0007";
  c.object_id = "RC8";
  ASSERT_TRUE(cache.updateContent({a, b, c}, "1"));
  // The same update id means no change, so the empty list is ignored and the recordings stay for
  // the lookups below.
  EXPECT_FALSE(cache.updateContent({}, "1"));
  BzVideoItem out;
  EXPECT_EQ(cache.getVideoItem(7, &out), 0u);
  EXPECT_EQ(out.object_id, "RC0007");
  EXPECT_EQ(cache.getVideoItem(9, &out), DmsCacheManager::kNotCached);
  EXPECT_EQ(cache.getVideoItem(7, nullptr), DmsCacheManager::kNoOutput);

  // In multi-directory mode the question goes to the per-day store.
  cache.setMultiDirRecMode(true);
  // The recording stored before is not consulted any more, and the per-day store is still empty.
  EXPECT_EQ(cache.getVideoItem(7, &out), DmsCacheManager::kNotCached);
  BzVideoItem d;
  d.object_id = "RD0042";
  BzMultiDayStorageSystem& days = cache.multiDayStorage();
  EXPECT_TRUE(days.updateItems("20261217", 3, {d}));
  EXPECT_FALSE(days.updateItems("20261217", 3, {}));
  // Only the same day with the same update id needs no update; another id or an unknown day does.
  EXPECT_FALSE(days.needUpdate("20261217", 3));
  EXPECT_TRUE(days.needUpdate("20261217", 4));
  EXPECT_TRUE(days.needUpdate("20261218", 3));
  // Stored after the 17th but expected before it in the day list, which is in date order and not
  // in order of arrival. A day without recordings is listed too.
  EXPECT_TRUE(days.updateItems("20261216", 1, {}));
  EXPECT_EQ(cache.getVideoItem(42, &out), 0u);
  EXPECT_EQ(out.object_id, "RD0042");
  EXPECT_EQ(days.getRecDayList(), (std::vector<std::string>{"20261216", "20261217"}));
  EXPECT_TRUE(days.deleteItems("20261217"));
  EXPECT_FALSE(days.deleteItems("20261217"));
  EXPECT_EQ(days.getRecContainer("20261217"), nullptr);
  // One empty day is left in the store, and the code is now kNotFound instead of the kNotCached
  // expected when no day was stored.
  EXPECT_EQ(cache.getVideoItem(42, &out), BzMultiDayStorageSystem::kNotFound);
}

TEST(DmsCache, DayContainerStoresUnderTheDecimalUpdateId) {
  BzDayContainer days;
  BzObject o;
  o.object_id = "20261217";
  // Update id 0 is accepted by a fresh container, so its initial id must differ from "0".
  EXPECT_TRUE(days.setItems(0, {o}));
  EXPECT_EQ(days.updateId, "0");
  // The same id again is ignored, so the empty list does not replace the stored item.
  EXPECT_FALSE(days.setItems(0, {}));
  EXPECT_EQ(days.copyItems().size(), 1u);
  // The largest 32-bit value has to be written as unsigned; as a signed number it would read "-1".
  EXPECT_TRUE(days.setItems(4294967295u, {}));
  EXPECT_EQ(days.updateId, "4294967295");
}

}  // namespace
