// The content-directory information manager: container updates of the model events, the
// values kept for the media server, the channel list over doubles of the scanner and player
// lists, the title list and title edits over a double of the recorder, the tuner information
// with the recording volume's sizes, and the text conversion.
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "tuner-server/device/services/mac_contents.h"
#include "tuner-server/media-server/tests/dms_fixture.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/models/core/pref_block.h"

namespace {

using Manager = ContentDirectoryService_InfomationManager;

// The update callback gets nothing but the id, with no context argument, so the ids have to land
// in namespace-level state. This lock covers both the append and the take.
std::mutex g_updates_lock;
std::vector<std::string> g_updates;
// Copies the id into a string at once, so the record does not depend on how long the caller keeps
// the pointer valid. The 0 it returns is the success value.
uint32_t record_update(const char* id) {
  std::lock_guard<std::mutex> lock(g_updates_lock);
  g_updates.push_back(id);
  return 0;
}
// Swaps the record out under the lock, which returns the ids in arrival order and leaves the
// record empty. A second call straight after gives an empty list, and the tests rely on that to
// tell one step's announcements from the next.
std::vector<std::string> take_updates() {
  std::lock_guard<std::mutex> lock(g_updates_lock);
  std::vector<std::string> out;
  out.swap(g_updates);
  return out;
}

class CdsManager : public DmsTest {
 protected:
  void SetUp() override {
    DmsTest::SetUp();
    // The record outlives the fixture object, so ids left by an earlier test are thrown away here.
    // Without this the first comparison of a test could see them.
    take_updates();
  }
  Manager& m() { return Manager::Instance(); }
};

// Each row sends one event and compares the complete list of announced ids, order included. An
// empty list therefore asserts silence, and the drain after each row keeps rows from affecting one
// another.
TEST_F(CdsManager, ModelEventsAnnounceTheirContainers) {
  struct Case {
    // The event type and its two parameters. The same type can announce different containers by
    // parameter: 0x2021003D with p0 0 gives 20 and 32, with 4 only 20, and with 2 nothing.
    uint32_t type;
    uint64_t p0, p1;
    std::vector<std::string> expected;
  } cases[] = {
      {0x2021008A, 2, 0, {"10", "11", "12"}},           // input source changed
      {0x20210007, 0, 0, {"10", "11", "12"}},           // present/following update
      {0x2021003D, 0, 0, {"20", "32"}},                 // recording status 0
      {0x2021003D, 4, 0, {"20"}},
      {0x2021003D, 2, 0, {}},
      {0x20210037, 1, 0, {"20", "32"}},                 // storage state change
      {0x20210037, 2, 0, {}},
      {0x20210049, 0, 0, {"20"}},
      {0x2021004A, 0, 0, {"20"}},
      {0x20210015, 1, 0, {"30"}},                       // mail, account 1
      {0x20210015, 2, 0, {"31"}},
      {0x20210015, 3, 0, {}},
      {0x2011009A, 0, 0, {"32"}},                       // user setting changed
      {0x2021000E, 0, 0x8002E290, {"32"}},              // antenna short circuit
      {0x2021000E, 0, 0x8002E200, {}},
      {0x20210028, 0, 0, {"32"}},
      {0x20210028, 1, 0, {}},
      {0x2021009C, 0, 0, {"34"}},                       // reception gap
      {0x20210099, 0, 0, {}},
  };
  // Nothing registered: nothing is sent and the result is 0.
  _event_t e = event(0x2021008A);
  EXPECT_EQ(m().NotifyEvent(&e), 0u);
  // A null method is refused with 402. The registration after it succeeds and announces nothing by
  // itself, which the empty record below confirms.
  ASSERT_EQ(m().SetNotifyContainerUpdateMethod(nullptr), 402u);
  ASSERT_EQ(m().SetNotifyContainerUpdateMethod(record_update), 0u);
  EXPECT_TRUE(take_updates().empty());
  for (const Case& c : cases) {
    // The event object is reused for each row and rebuilt in full, so no parameter of the previous
    // row remains.
    e = event(c.type, c.p0, c.p1);
    m().NotifyEvent(&e);
    EXPECT_EQ(take_updates(), c.expected) << std::hex << c.type << " " << c.p0;
  }
  // A change of the guide's schedule announces the broadcast containers, at most once in 10 s
  // of the runtime clock: one within them waits for the next event after them.
  pmo_clock_inject(1797400000, 1);
  // The injected clock stands still, so the second send below falls at the same instant as the
  // first and is held back rather than announced.
  e = event(0x20210008);
  m().NotifyEvent(&e);
  EXPECT_EQ(take_updates(), (std::vector<std::string>{"10", "11", "12"}));
  m().NotifyEvent(&e);
  // Now 9 s after the announcement, still inside the interval, so an unrelated event must not
  // release the held one.
  pmo_clock_advance_ms(9000);
  _event_t other = event(0x2021003D, 2, 0);  // announces nothing of its own
  m().NotifyEvent(&other);
  EXPECT_TRUE(take_updates().empty());
  // Exactly 10,000 ms have passed since the announcement. The held one goes out here, so the limit
  // itself already counts as outside the interval.
  pmo_clock_advance_ms(1000);
  m().NotifyEvent(&other);
  EXPECT_EQ(take_updates(), (std::vector<std::string>{"10", "11", "12"}));
  // The held announcement is used up by its release: the same event again sends nothing.
  m().NotifyEvent(&other);
  EXPECT_TRUE(take_updates().empty());
  pmo_clock_release();
  // The play-out status announces the state container only when its error state changes.
  e = event(0x2021009B, 2, 5);
  // Two identical events yield a single "33". The first changes the error state, the second finds
  // it unchanged.
  m().NotifyEvent(&e);
  m().NotifyEvent(&e);
  EXPECT_EQ(take_updates(), std::vector<std::string>{"33"});
}

// The four words of a progress entry read as index, status, progress and a maximum of 100. Items 0
// and 1 set status and progress of entry 1, items 2 and 3 those of entry 0.
TEST_F(CdsManager, ScanValuesAndErrorsAnnounceTheStateContainer) {
  ASSERT_EQ(m().SetNotifyContainerUpdateMethod(record_update), 0u);
  std::vector<ProgressInfoProperty> progress;
  // Copies the words out with memcpy, since the property holds raw bytes. It captures the vector
  // by reference and so reads whatever the latest query filled in.
  auto words = [&](size_t i) {
    uint32_t w[4];
    std::memcpy(w, progress[i].bytes, sizeof w);
    return std::vector<uint32_t>(w, w + 4);
  };
  ASSERT_EQ(m().GetProgressInfoProperty(&progress), 0u);
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(words(1), (std::vector<uint32_t>{1, 3, 0xFFFFFFFFu, 100}));  // never run
  // This 40 is lost on purpose: the next call sets status 0 on the same entry, which puts its
  // progress back to 0. Entry 1 therefore ends as {1, 0, 0, 100}.
  EXPECT_EQ(m().SetItemValue(1, 40), 0u);
  EXPECT_EQ(m().SetItemValue(0, 0), 0u);  // a scan that starts resets its progress
  // Here the progress comes first and status 1 second. Status 1 does not reset, so entry 0 keeps
  // its 70.
  EXPECT_EQ(m().SetItemValue(3, 70), 0u);
  EXPECT_EQ(m().SetItemValue(2, 1), 0u);
  // There is no item 7. The call returns 402 and adds no announcement, which leaves four ids for
  // the four accepted values.
  EXPECT_EQ(m().SetItemValue(7, 1), 402u);
  ASSERT_EQ(m().GetProgressInfoProperty(&progress), 0u);
  EXPECT_EQ(words(0), (std::vector<uint32_t>{0, 1, 70, 100}));
  EXPECT_EQ(words(1), (std::vector<uint32_t>{1, 0, 0, 100}));
  EXPECT_EQ(take_updates(), (std::vector<std::string>{"33", "33", "33", "33"}));

  // With second argument 0 a code is added to the list, with 1 it is removed, and 2 is refused
  // with 600. Adding a code twice succeeds but lists it once, so a single removal clears it.
  EXPECT_EQ(m().NotifyTunerState(0x8002E200, 0), 0u);
  EXPECT_EQ(m().NotifyTunerState(0x8002E200, 0), 0u);
  EXPECT_EQ(m().NotifyTunerState(0x8002E300, 0), 0u);
  EXPECT_EQ(m().NotifyTunerState(0x8002E300, 2), 600u);
  TunerStateProperty state;
  ASSERT_EQ(m().GetTunerStateProperty(&state), 0u);
  EXPECT_EQ(state.f2, (std::vector<uint32_t>{0x8002E200, 0x8002E300}));
  EXPECT_EQ(m().NotifyTunerState(0x8002E200, 1), 0u);
  ASSERT_EQ(m().GetTunerStateProperty(&state), 0u);
  EXPECT_EQ(state.f2, (std::vector<uint32_t>{0x8002E300}));
  // Five calls were made and four ids are expected, as many as the calls that returned 0, the
  // repeated code included.
  EXPECT_EQ(take_updates().size(), 4u);
}

// ---- Channel list over doubles of the scanner and player lists ----

struct Lists {
  // Byte blocks in the layout that put_list writes. The getters lend pointers into them, so a test
  // fills them before it calls the manager and leaves them alone during the call.
  std::vector<uint8_t> services, channels;
  // Service ids by remote-control key. Position 0 is key 1, and 0xFFFF marks a key without a
  // service.
  uint16_t keys[12];
  // Service id of the programme being played. get_event hands out this field's address as the
  // event information, so the id forms its first two bytes.
  uint16_t playing = 0;
  bool player_has_event = false;
};
Lists g_lists;

// Writes a 32-bit count followed directly by the entries. The first entry starts at offset 4
// whatever its type, so two entries of size n take 4 + 2n bytes.
void put_list(std::vector<uint8_t>* out, const void* entries, uint32_t count, size_t size) {
  out->resize(4 + count * size);
  std::memcpy(out->data(), &count, 4);
  std::memcpy(out->data() + 4, entries, count * size);
}

// Lends the stored block and ignores the requested type. That lets a test read one and the same
// list as terrestrial and as BS and compare the placement.
uint32_t get_services(const uint8_t** list, uint8_t) {
  *list = g_lists.services.data();
  return 0;
}
uint32_t get_channels(const uint8_t** list, uint8_t) {
  *list = g_lists.channels.data();
  return 0;
}
uint32_t get_keys(const uint16_t** keys, uint8_t) {
  *keys = g_lists.keys;
  return 0;
}
// With no programme set it fails, which is how the player reports that nothing plays.
uint32_t get_event(const uint8_t** info) {
  if (!g_lists.player_has_event) return 0x80000002u;
  *info = reinterpret_cast<const uint8_t*>(&g_lists.playing);
  return 0;
}
// Nothing to free: the getters lend storage owned by g_lists. One function serves the release
// entries of all four getters.
void release() {}
// Fixed answers that the tests recognise again: the frequency 557 turns up in f9a, and level 0
// must come out as no level.
uint32_t tuner_info(uint32_t* f, uint32_t* level) {
  *f = 557;
  *level = 0;
  return 0;
}
uint32_t tv_only() { return 1; }

// Builds a service entry with the remaining fields zero. The index refers to a position in the
// channel list, not to a channel number.
dms_service_entry_t service(uint16_t index, uint16_t sid, uint8_t type, uint16_t number,
                            const char* name) {
  dms_service_entry_t s{};
  s.channel_index = index;
  s.service_id = sid;
  s.service_type = type;
  s.service_number = number;
  // The names are 8-unit code: the alphanumeric set designated to G0, then the letters.
  std::string text = std::string("\x1b\x28\x4a") + name;
  // The text has to leave room for the three designation bytes and a terminator, because strncpy
  // writes no terminator when the source fills the field.
  std::strncpy(s.name, text.c_str(), sizeof s.name);
  return s;
}
// Fields not given stay zero, the network id among them. A test that checks the network sets it
// afterwards.
dms_channel_entry_t channel(uint16_t info, uint16_t tsid, uint8_t number, uint32_t freq) {
  dms_channel_entry_t c{};
  c.channel_info = info;
  c.transport_stream_id = tsid;
  std::strncpy(c.name, "TS", sizeof c.name);
  c.channel_number = number;
  c.frequency = freq;
  return c;
}

class ChannelList : public CdsManager {
 protected:
  // Installs the doubles afresh for each test, since both the peer tables and g_lists outlive the
  // fixture.
  void SetUp() override {
    CdsManager::SetUp();
    g_lists = Lists{};
    // Zero would read as a key assigned to service id 0, so the cleared keys need 0xFFFF instead.
    for (uint16_t& k : g_lists.keys) k = 0xFFFF;
    model_peers_t p{};
    p.scanner_get_service_list = get_services;
    p.scanner_release_service_list = release;
    p.scanner_get_channel_list = get_channels;
    p.scanner_release_channel_list = release;
    p.player_get_remocon_key_list = get_keys;
    p.player_release_remocon_key_list = release;
    p.player_get_current_event_info = get_event;
    p.player_release_current_event_info = release;
    DRTPF_Model_SetPeers(p);
    dms_peers_t d{};
    d.tuner_get_info_for_cds = tuner_info;
    DRTPF_Model_Dms_SetPeers(d);
  }
  // Reduces a list to its service ids in list order, so that one comparison checks both which
  // services are present and where they were placed.
  std::vector<uint16_t> sids(const std::vector<VideoBroadcastProperty>& list) {
    std::vector<uint16_t> out;
    for (const auto& v : list) out.push_back(static_cast<uint16_t>(v.bz.w5));
    return out;
  }
};

TEST_F(ChannelList, ModelsThatRefuseGive501) {
  // Takes away the doubles that SetUp installed, leaving no scanner to supply a service or channel
  // list.
  DRTPF_Model_ResetPeers();
  std::vector<VideoBroadcastProperty> list;
  EXPECT_EQ(m().GetVideoBroadcastProperty("127.0.0.1", 8080, 0, 2, true, &list, nullptr, 50125,
                                          CdsPlayingSnapshot{}),
            501u);
}

TEST_F(ChannelList, TerrestrialPlacementKeepsAChannelIndexTogether) {
  // Service numbers interleave across two channel indices; the terrestrial list places the
  // smallest number first and then stays on its channel index while it has services.
  dms_service_entry_t s[] = {
      service(1, 0x0408, 0x01, 11, "B1"), service(0, 0x0400, 0x01, 10, "A1"),
      service(0, 0x0401, 0x01, 12, "A2"), service(1, 0x0409, 0x01, 13, "B2"),
      service(0, 0x0402, 0xC0, 14, "A3"),
  };
  // The services' channel indices point into this array: the A services belong to entry 0 and the
  // B services to entry 1.
  dms_channel_entry_t c[] = {channel(20, 0x7FE0, 20, 509), channel(21, 0x7FE8, 21, 515)};
  c[0].network_id = 0x7FE0;
  c[1].network_id = 0x7FE8;
  put_list(&g_lists.services, s, 5, sizeof s[0]);
  put_list(&g_lists.channels, c, 2, sizeof c[0]);
  // Position 2 is the third key, so A2 must report key number 3.
  g_lists.keys[2] = 0x0401;
  std::vector<VideoBroadcastProperty> list;
  ASSERT_EQ(m().GetVideoBroadcastProperty("10.0.0.2", 8080, 0, 1, true, &list, "10.0.0.3", 50125,
                                          CdsPlayingSnapshot{}),
            0u);
  // Number 10 on index 0 comes first, then 12 and 14 from the same index, and only then 11 and 13
  // from index 1. Sorting by number alone would give 10, 11, 12, 13, 14.
  EXPECT_EQ(sids(list), (std::vector<uint16_t>{0x0400, 0x0401, 0x0402, 0x0408, 0x0409}));
  const VideoBroadcastProperty& a2 = list[1];
  EXPECT_EQ(a2.f1, "\uFF21\uFF12");  // no programme information: the service name, full width
  EXPECT_EQ(a2.f2, 0);
  EXPECT_EQ(a2.f6c, 3u);  // third remote-control key
  ASSERT_EQ(a2.res.size(), 1u);
  // The path carries the channel's frequency 509, then 7fe0, which is both its stream id and its
  // network id here, then the service id, the last two as four hex digits. The delivery token
  // closes the path.
  EXPECT_EQ(a2.res[0].t1, std::string("http://10.0.0.2:8080/live.TB.509.7fe0.0401.") +
                              kDmsDeliveryToken);
  EXPECT_EQ(a2.res[0].t2,
            "http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=AVC_TS_JP_AAC_T;DLNA.ORG_OP=00;"
            "DLNA.ORG_FLAGS=01100000000000000000000000000000");
  // Logo and guide addresses use the second host and port, while the stream address above uses the
  // first pair.
  EXPECT_EQ(a2.icon.t1, "http://10.0.0.3:50125/logo/tb/0x0401");
  EXPECT_EQ(a2.bz.t1, "http://10.0.0.3:50125/epg/tb/0x7fe0");
  EXPECT_EQ(a2.f9a, 0xFFFFFFFFu);  // nothing plays, no snapshot
  EXPECT_EQ(a2.f9b, 0);
  EXPECT_EQ(a2.f9c, 0);
  EXPECT_EQ(a2.f12a, 1u);
  // The control point's fields: each channel's network; nothing plays, nothing is tuned.
  EXPECT_EQ(a2.network_id, 0x7FE0);
  // Position 3 holds 0x0408, the first service of channel index 1, so the network comes from the
  // service's own channel.
  EXPECT_EQ(list[3].network_id, 0x7FE8);
  EXPECT_EQ(a2.tuned, 0);

  // The same list on BS is placed by service number alone; the television-only setting
  // drops the data service unless all services are asked for.
  dms_peers_t d{};
  // Answers 1, which turns the television-only setting on. It takes effect where the call passes
  // false for all services.
  d.setting_tv_only = tv_only;
  DRTPF_Model_Dms_SetPeers(d);
  ASSERT_EQ(m().GetVideoBroadcastProperty("h", 1, 0, 2, false, &list, nullptr, 2,
                                          CdsPlayingSnapshot{}),
            0u);
  // The order is now 10, 11, 12, 13 across both channel indices. A3, whose service type is 0xC0,
  // is the one left out.
  EXPECT_EQ(sids(list), (std::vector<uint16_t>{0x0400, 0x0408, 0x0401, 0x0409}));
  // With no second host given, the first host stands in for it, but the second port is still the
  // one used.
  EXPECT_EQ(list[0].icon.t1, "http://h:2/logo/bs/0x0400");
  ASSERT_EQ(m().GetVideoBroadcastProperty("h", 1, 0, 2, true, &list, nullptr, 2,
                                          CdsPlayingSnapshot{}),
            0u);
  // Passing true overrides the setting, and the data service is back.
  EXPECT_EQ(list.size(), 5u);
}

TEST_F(ChannelList, EqualServiceNumbersTakeTheLastWithTheLowerChannelNumber) {
  // X, Y and Z tie on service number 5, and their channels tie on channel number 3. The entry
  // "after" has number 0 and would sort to the front if it took part, so its absence shows that id
  // 0 ends the placement.
  dms_service_entry_t s[] = {service(0, 0x10, 0x01, 5, "X"), service(1, 0x11, 0x01, 5, "Y"),
                             service(0, 0x12, 0x01, 5, "Z"), service(0, 0x00, 0x01, 1, "end"),
                             service(0, 0x13, 0x01, 0, "after")};
  dms_channel_entry_t c[] = {channel(1, 0x4010, 3, 1049), channel(2, 0x4011, 3, 1049)};
  put_list(&g_lists.services, s, 5, sizeof s[0]);
  put_list(&g_lists.channels, c, 2, sizeof c[0]);
  std::vector<VideoBroadcastProperty> list;
  ASSERT_EQ(m().GetVideoBroadcastProperty("h", 1, 0, 2, true, &list, nullptr, 2,
                                          CdsPlayingSnapshot{}),
            0u);
  // Items after the first with service id 0 are never placed; their positions stay unused.
  EXPECT_EQ(sids(list), (std::vector<uint16_t>{0x12, 0x11, 0x10}));
}

// First the player supplies the tuned service, then a valid snapshot naming a different service
// takes its place.
TEST_F(ChannelList, TunerFieldsComeFromThePlayerOrTheSnapshot) {
  dms_service_entry_t s[] = {service(0, 0x0101, 0x01, 101, "BS1"),
                             service(0, 0x0103, 0x01, 103, "BS3")};
  dms_channel_entry_t c[] = {channel(1, 0x4010, 1, 1049)};
  put_list(&g_lists.services, s, 2, sizeof s[0]);
  put_list(&g_lists.channels, c, 1, sizeof c[0]);
  g_lists.player_has_event = true;
  // Matches the second service, so the tuner's frequency must appear on that one alone. The other
  // keeps 0xFFFFFFFF, the value for no frequency.
  g_lists.playing = 0x0103;
  std::vector<VideoBroadcastProperty> list;
  ASSERT_EQ(m().GetVideoBroadcastProperty("h", 1, 0, 2, true, &list, nullptr, 2,
                                          CdsPlayingSnapshot{}),
            0u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].f9a, 0xFFFFFFFFu);
  EXPECT_EQ(list[1].f9a, 557u);
  EXPECT_EQ(list[1].f9b, 0);  // level 0: no level
  EXPECT_EQ(list[1].f9c, 1);
  EXPECT_EQ(list[0].tuned, 0);
  EXPECT_EQ(list[1].tuned, 1);
  // The player still reports 0x0103 while the snapshot names 0x0101. The results must move to the
  // first entry, with 1234 from the snapshot instead of the tuner's 557.
  CdsPlayingSnapshot snap;
  snap.valid = 1;
  snap.service_id = 0x0101;
  snap.frequency = 1234;
  snap.level_present = 1;
  snap.info_valid = 1;
  ASSERT_EQ(m().GetVideoBroadcastProperty("h", 1, 0, 2, true, &list, nullptr, 2, snap), 0u);
  EXPECT_EQ(list[0].f9a, 1234u);
  EXPECT_EQ(list[0].f9b, 1);
  EXPECT_EQ(list[1].f9a, 0xFFFFFFFFu);
  EXPECT_EQ(list[0].tuned, 1);  // the snapshot's service, not the player's
  EXPECT_EQ(list[1].tuned, 0);
  VideoBroadcastProperty one;
  // The single-service query selects by service id. An id that is not in the list gives 402, not
  // an empty property.
  EXPECT_EQ(m().GetSpecifiedVideoBroadcastProperty("h", 1, 0, 2, 0x0103, true, &one, nullptr, 2),
            0u);
  EXPECT_EQ(one.f5, "\uFF22\uFF33\uFF13");
  EXPECT_EQ(m().GetSpecifiedVideoBroadcastProperty("h", 1, 0, 2, 0x0999, true, &one, nullptr, 2),
            402u);
}

// ---- Recorded titles over a double of the recorder ----

struct Recorder {
  // 3 is the ready state, so a test that does nothing about the storage gets its titles listed.
  uint8_t hdd_state = 3;
  bool list_fails = false;
  std::vector<rec_event_t> titles;
  uint32_t unreadable_uid = 0;  // the second read of this title fails
  // Lies outside the range of nice values, -20 to 19, so it cannot be mistaken for a measured one
  // if no record was read.
  int nice_during_read = -100;
  uint32_t requested_capacity = 0;
};
Recorder g_rec;

uint32_t rec_hdd_state(uint8_t* state) {
  *state = g_rec.hdd_state;
  return 0;
}
// Notes the capacity asked for and returns all stored titles regardless of it.
uint32_t rec_list(uint32_t capacity, std::vector<rec_event_t>* out) {
  g_rec.requested_capacity = capacity;
  if (g_rec.list_fails) return 0x80000001u;
  *out = g_rec.titles;
  return 0;
}
uint32_t rec_record(uint32_t uid, rec_event_t* out) {
  // Taken before any outcome is decided, so a read that fails is measured as well. On Linux the
  // thread id selects the nice value of this one thread.
  g_rec.nice_during_read = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  if (uid == g_rec.unreadable_uid) return 0x80000001u;
  for (const auto& t : g_rec.titles)
    if (t.uniqueId == uid) {
      *out = t;
      return 0;
    }
  return 0x80000001u;
}
// The last record written. SetUp does not clear it, so it means something only after a successful
// write in the same test.
rec_event_t g_written;
int g_writes = 0;
bool g_write_fails = false;
// A refused write returns before anything is counted or stored. A successful one also replaces the
// stored title, so later edits and list queries build on it.
uint32_t rec_update(uint32_t uid, const rec_event_t* t) {
  if (g_write_fails) return 0x80000001u;
  ++g_writes;
  g_written = *t;
  for (auto& stored : g_rec.titles)
    if (stored.uniqueId == uid) stored = *t;
  return 0;
}
// The largest resume offset is 100 for any title, which makes 200 the limit for edits given in
// half units.
uint32_t rec_resume_max(uint32_t, uint32_t* out) {
  *out = 100;
  return 0;
}
// Uses 192 bytes a packet, so a title with 1000 packets must report a size of 192000.
uint32_t rec_packets(uint32_t packets, uint64_t* bytes) {
  *bytes = uint64_t{packets} * 192;
  return 0;
}

// Copies at most N - 1 characters and never touches the last byte. The text ends properly because
// the records it fills start out zeroed.
template <size_t N>
void put_text(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
}

class TitleList : public ChannelList {
 protected:
  void SetUp() override {
    ChannelList::SetUp();
    // Back to a ready storage with no titles, whatever the previous test left behind.
    g_rec = Recorder{};
    dms_peers_t d{};
    d.recorder_hdd_state = rec_hdd_state;
    d.recorder_get_rec_list = rec_list;
    d.recorder_title_record = rec_record;
    d.recorder_packet_to_byte = rec_packets;
    d.recorder_update_title_record = rec_update;
    d.recorder_resume_offset_max = rec_resume_max;
    DRTPF_Model_Dms_SetPeers(d);
    g_writes = 0;
    g_write_fails = false;
  }
  static rec_event_t title(uint32_t uid, uint32_t wave, uint16_t sid) {
    rec_event_t t{};
    t.uniqueId = uid;
    t.waveType = wave;
    t.serviceId = sid;
    // 255 stands for no branch number. A zeroed record would claim branch 0 instead.
    t.branchNumber = 255;
    t.contentNibbleCount = 0;
    return t;
  }
};

TEST_F(TitleList, StorageAndRecorderFailures) {
  g_rec.titles.push_back(title(7, 2, 0x0101));
  // Starts with one element so that an empty list afterwards proves the call cleared it, even
  // where it returns success without listing anything.
  std::vector<VideoItemProperty> list(1);
  // Storage not ready (detecting): nothing is listed, and that is no error.
  g_rec.hdd_state = 1;
  EXPECT_EQ(m().GetVideoItemProperty("h", 1, 0, &list, nullptr, 2), 0u);
  EXPECT_TRUE(list.empty());
  g_rec.hdd_state = 3;
  g_rec.list_fails = true;
  EXPECT_EQ(m().GetVideoItemProperty("h", 1, 0, &list, nullptr, 2), 501u);
  EXPECT_TRUE(list.empty());
  g_rec.list_fails = false;
  ASSERT_EQ(m().GetVideoItemProperty("h", 1, 0, &list, nullptr, 2), 0u);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(g_rec.requested_capacity, 15000u);
  VideoItemProperty one;
  EXPECT_EQ(m().GetSpecifiedVideoItemProperty("h", 1, 0, 7, &one, nullptr, 2), 0u);
  EXPECT_EQ(one.object_id, 7u);
  // No title has uid 8, which gives 402. A failing recorder gives 501 in the list query above.
  EXPECT_EQ(m().GetSpecifiedVideoItemProperty("h", 1, 0, 8, &one, nullptr, 2), 402u);
  // Without a recorder at all the storage is never ready.
  DRTPF_Model_Dms_ResetPeers();
  EXPECT_EQ(m().GetVideoItemProperty("h", 1, 0, &list, nullptr, 2), 0u);
  EXPECT_TRUE(list.empty());
}

// Qualities 0 and 6 count as untranscoded, while 1 and 4 do not. The outputs start at 9, so a
// result of 0 must have been written by the call.
TEST_F(TitleList, TitleInfoByUidGivesTheServiceAndWhetherItIsUntranscoded) {
  const struct {
    int32_t quality;
    uint32_t dr;
  } cases[] = {{0, 1}, {6, 1}, {1, 0}, {4, 0}};
  for (const auto& c : cases) {
    // Starts each case with an empty recorder. The double answers with the first title of a
    // matching uid, so leftovers would keep returning the first case's quality.
    g_rec = Recorder{};
    g_rec.titles.push_back(title(7, 2, 0x0101));
    g_rec.titles.back().recQuality = c.quality;
    uint8_t b1 = 9, b2 = 9;
    uint32_t sid = 0, dr = 9;
    EXPECT_EQ(m().GetTitleInfoByUid(7, &b1, &b2, &sid, &dr), 0u) << c.quality;
    EXPECT_EQ(b1, 0);
    EXPECT_EQ(b2, 0);
    EXPECT_EQ(sid, 0x0101u);
    EXPECT_EQ(dr, c.dr) << c.quality;
  }
  uint8_t b1 = 9, b2 = 9;
  uint32_t sid = 5, dr = 5;
  // The call clears its byte output even when the title is missing, while the service id and the
  // last output keep their 5.
  EXPECT_EQ(m().GetTitleInfoByUid(8, &b1, &b2, &sid, &dr), 402u);
  EXPECT_EQ(b1, 0);
  EXPECT_EQ(sid, 5u) << "nothing written for a title the recorder lacks";
}

TEST_F(TitleList, TitlesCarryTheirRecordAndTheirService) {
  // BS services: 0x0101 on channel 0, 0x0103 first listed with a channel index outside the
  // channel list (no band value or stream id), then again on channel 0.
  dms_service_entry_t s[] = {service(0, 0x0101, 0x01, 101, "BS1"),
                             service(5, 0x0103, 0xA5, 103, "BS3"),
                             service(0, 0x0103, 0x02, 103, "BS3")};
  dms_channel_entry_t c[] = {channel(17, 0x4010, 1, 1049)};
  put_list(&g_lists.services, s, 3, sizeof s[0]);
  put_list(&g_lists.channels, c, 1, sizeof c[0]);
  g_lists.keys[3] = 0x0101;

  // Uid 0x11 is 17, so the stream address must show it in decimal and the thumbnail address as
  // eight hex digits.
  rec_event_t a = title(0x11, 2, 0x0101);
  put_text(a.title, "News");
  a.titleLength = 4;
  put_text(a.serviceName, "BS One");
  a.serviceNameLength = 6;
  a.startTime = 86400 * 365;  // 1971-01-01 00:00
  a.length = 90;
  a.directSelectionNumber = 101;
  a.branchNumber = 2;
  put_text(a.description, "Today");
  a.descriptionLength = 5;
  a.extendedItemNum = 2;
  put_text(a.items[0].first, "Cast");
  put_text(a.items[0].second, "X");
  put_text(a.items[1].second, "no name");  // dropped: items without a name
  a.rating = 4;
  a.componentType = 0xB3;
  a.audioComponentCount = 2;
  a.audioComponentType[0] = 0x03;
  a.audioComponentType[1] = 0x02;
  a.captionInfo = 1;
  a.deviceBytes18392[0] = 1;  // scrambled, with the flag after it
  a.deviceBytes18392[1] = 1;
  a.contentNibbleCount = 2;
  a.contentNibble[0] = 0x01;
  a.contentNibble[1] = 0x24;
  a.recQuality = 2;
  a.ttsPacketNum = 1000;
  a.value4416 = 77;
  a.protect = 1;
  put_text(a.label, "mine");
  a.labelLength = 4;
  a.thumbnail_count = 1;
  a.recordedState = 0xFFFFFFFFu;
  a.startOffset = 2;
  a.resumeOffset = 30;
  put_text(a.twitterHashTag, "#tag");
  a.twitterHashTagLength = 4;
  put_text(a.relationSiteUri, "http://site");
  a.relationSiteUriLength = 11;
  a.recording = 1;
  a.recOption = 5;

  // Unviewed and with a resume point at the same time: the result must be state 2, so the unviewed
  // flag outranks the resume point.
  rec_event_t b = title(0x22, 4, 0x0103);  // CS of network 7, no name, second read fails
  b.recQuality = 6;
  b.unviewed = 1;
  b.resumeOffset = 30;
  rec_event_t c2 = title(0x33, 2, 0x0103);  // watched to the end
  c2.recQuality = 0;
  g_rec.titles = {a, b, c2};
  // The list call still returns this title while the read of its single record fails. It must stay
  // in the result with what the list entry and the defaults provide.
  g_rec.unreadable_uid = 0x22;

  errno = 0;
  // The calling thread's own nice value, needed for the comparison after the call.
  const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  std::vector<VideoItemProperty> list;
  ASSERT_EQ(m().GetVideoItemProperty("10.0.0.1", 8080, 0, &list, "10.0.0.2", 50125), 0u);
  ASSERT_EQ(list.size(), 3u);
  // The thread builds the list at the lowest priority and gets its own back afterwards.
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), before);
  // An ordinary thread that lowers its priority normally cannot raise it again, so the value 19 is
  // expected only as root, and only where the thread did not already run at 19.
  if (before < 19 && geteuid() == 0) EXPECT_EQ(g_rec.nice_during_read, 19);

  const VideoItemProperty& v = list[0];
  EXPECT_EQ(v.object_id, 0x11u);
  EXPECT_EQ(v.f2, "News");
  ASSERT_EQ(v.res.size(), 1u);
  EXPECT_EQ(v.res[0].t1, std::string("http://10.0.0.1:8080/rec.17.") + kDmsDeliveryToken);
  EXPECT_EQ(v.res[0].t2, "http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=AVC_TS_JP_AAC_T;"
                         "DLNA.ORG_OP=10;DLNA.ORG_FLAGS=01102000000000000000000000000000");
  EXPECT_EQ(v.res[0].w5, 90u);
  EXPECT_EQ(v.f4, 2u);
  EXPECT_EQ(v.f5, "BS One");
  EXPECT_EQ(v.f6a, 101);
  EXPECT_EQ(v.f6b, 2);
  EXPECT_EQ(v.f6c, 4u);  // fourth remote-control key
  EXPECT_EQ(v.epg.f1, 1);
  // The end is the start plus the length of 90 s, which gives 00:01:30. The last number is the
  // weekday counted from Sunday as 0, and 1 January 1971 was a Friday.
  const int32_t start[7] = {1971, 1, 1, 0, 0, 0, 5}, end[7] = {1971, 1, 1, 0, 1, 30, 5};
  EXPECT_EQ(std::memcmp(v.epg.f2a, start, sizeof start), 0);
  EXPECT_EQ(std::memcmp(v.epg.f2b, end, sizeof end), 0);
  EXPECT_EQ(v.epg.f3, 90u);
  EXPECT_EQ(v.epg.f4, "Today");
  // The name is padded to 24 columns before its text: 4 letters and 20 spaces. Two items were
  // announced in the record, but one is left.
  EXPECT_EQ(v.epg.f5, std::vector<std::string>{"Cast" + std::string(20, ' ') + "X"});
  EXPECT_EQ(v.epg.f6, 4);
  EXPECT_EQ(v.epg.f7, std::vector<uint8_t>{0xB3});
  ASSERT_EQ(v.epg.f8.size(), 2u);
  EXPECT_EQ(v.epg.f8[1].b[0], 0x02);
  EXPECT_EQ(v.epg.f8[1].b[1], 0);
  const uint8_t flags[5] = {0, 0, 1, 1, 1};
  EXPECT_EQ(std::memcmp(v.epg.f10, flags, 5), 0);
  EXPECT_EQ(v.epg.f12[0], 1);
  EXPECT_EQ(v.icon.t1, "http://10.0.0.2:50125/logo/bs/0x0101");
  EXPECT_EQ(v.bz.t1, "");
  // Channel value, stream id and service type come from the scanner's lists, found through the
  // title's service id. The recorded title holds none of them in this test.
  EXPECT_EQ(v.bz.h2, 17);
  EXPECT_EQ(v.bz.h3, 0x4010);
  EXPECT_EQ(v.bz.w5, 0x0101u);
  EXPECT_EQ(v.bz.h6, 0x01);
  // The top byte is the count of 2. Below it the bytes fill from the low end: 0x01, then 0x24,
  // then 0xFF for the unused third. Without genres this becomes 0x00FFFFFF, as the second title
  // shows.
  EXPECT_EQ(v.bz.w7, 0x02FF2401u);
  EXPECT_EQ(v.f10a, "AVC-MID-RES");
  // 1000 packets of 192 bytes.
  EXPECT_EQ(v.f10b, "192000");
  EXPECT_EQ(v.f10c, "77");
  EXPECT_EQ(v.f11a, 1);
  EXPECT_EQ(v.f12, "mine");
  ASSERT_EQ(v.thumbnails.size(), 1u);
  EXPECT_EQ(v.thumbnails[0].t1, "http://10.0.0.2:50125/thumbnail/0x00000011");
  EXPECT_EQ(v.f14, 1);
  EXPECT_EQ(v.f15[0], 0x800003E7u);
  EXPECT_EQ(v.f15[1], 180000u);
  // The resume offset of 30 is reported in half units, hence 60. Edits take the same unit.
  EXPECT_EQ(v.f15[2], 60u);
  EXPECT_EQ(v.f15[3], 1u);  // viewed part way
  EXPECT_EQ(v.f16a, "#tag");
  EXPECT_EQ(v.f16b, "http://site");
  EXPECT_EQ(v.f17b, 0u);
  EXPECT_EQ(v.f17c, 5);

  // No name, recorder value 4, the second read failing.
  const VideoItemProperty& w = list[1];
  // An empty title is replaced by one ideographic space, so the listed name is never blank text of
  // length zero.
  EXPECT_EQ(w.f2, "\u3000");
  // The recorder's value 4 becomes 3 here, while the first title's value 2 passed through
  // unchanged.
  EXPECT_EQ(w.f4, 3u);
  EXPECT_EQ(w.f6b, 0);  // 255: none
  EXPECT_EQ(w.f6c, 0u);
  EXPECT_EQ(w.epg.f6, 0);
  EXPECT_EQ(w.epg.f12[0], 0);
  EXPECT_EQ(w.bz.w7, 0x00FFFFFFu);
  EXPECT_EQ(w.f10a, "DR");
  EXPECT_EQ(w.f10b, "0");
  EXPECT_EQ(w.f10c, "0");
  EXPECT_TRUE(w.thumbnails.empty());
  EXPECT_EQ(w.f15[3], 2u);  // not yet viewed
  EXPECT_EQ(w.f17b, 1u);    // fallback recordings are DR
  EXPECT_EQ(w.icon.t1, "http://10.0.0.2:50125/logo/cs/0x0103");

  // The first entry of the service decides: its channel index lies outside the channel list.
  const VideoItemProperty& x = list[2];
  // The service type is still taken from the entry whose channel index is out of range; only the
  // channel's own values fall back to 0.
  EXPECT_EQ(x.bz.h6, 0xA5);
  EXPECT_EQ(x.bz.h2, 0);
  EXPECT_EQ(x.bz.h3, 0);
  EXPECT_EQ(x.f10a, "DR");
  EXPECT_EQ(x.f10b, "0");  // no packets
  EXPECT_EQ(x.f15[3], 0u);  // viewed to the end
  EXPECT_EQ(x.f17b, 1u);
}

TEST_F(TitleList, EditsStoreTheValidPartsAndReportTheLastRefusal) {
  rec_event_t t = title(9, 1, 0x0400);
  put_text(t.label, "old");
  t.labelLength = 3;
  t.unviewed = 1;
  t.resumeOffset = 10;
  g_rec.titles = {t};
  // Applies one edit to title 9 from a fresh item. The mask bits select the fields: 0x02 b1
  // protection, 0x04 t2 label, 0x08 w3 resume point, 0x10 w4 viewing state, 0x20 t5 tag, 0x40 t6
  // site. They combine, as in 0x06 and 0x60.
  auto edit = [&](uint32_t mask, auto fill) {
    VideoItemProperty item;
    item.object_id = 9;
    fill(item.update);
    return m().UpdateObjectVideoItem(mask, item);
  };
  // An unknown title is neither changed nor written.
  VideoItemProperty other;
  other.object_id = 10;
  // An edit of an unknown title gives 501, where the queries for a single title answer 402.
  EXPECT_EQ(m().UpdateObjectVideoItem(0x02, other), 501u);
  EXPECT_EQ(g_writes, 0);

  // Protection taken, a label of 161 bytes refused: the record keeps its label.
  EXPECT_EQ(edit(0x06, [](VideoItemUpdate& u) {
              u.b1 = 1;
              u.t2 = std::string(161, 'a');
            }),
            703u);
  EXPECT_EQ(g_written.protect, 1);
  EXPECT_STREQ(g_written.label, "old");
  // 160 bytes is the longest label accepted, one less than the refused one.
  EXPECT_EQ(edit(0x04, [](VideoItemUpdate& u) { u.t2 = std::string(160, 'b'); }), 0u);
  EXPECT_EQ(g_written.labelLength, 160u);
  EXPECT_EQ(std::string(g_written.label), std::string(160, 'b'));

  // Resume points in half units, at most twice the title's largest.
  EXPECT_EQ(edit(0x08, [](VideoItemUpdate& u) { u.w3 = 201; }), 703u);
  EXPECT_EQ(g_written.resumeOffset, 10u);
  EXPECT_EQ(edit(0x08, [](VideoItemUpdate& u) { u.w3 = 200; }), 0u);
  EXPECT_EQ(g_written.resumeOffset, 100u);

  // Viewing states: 1 viewed part way, 2 not yet viewed, 0 to the end (resume point gone).
  struct Case {
    uint32_t state, result;
    uint8_t unviewed;
    uint32_t resume;
  } cases[] = {{1, 0, 0, 100}, {2, 0, 1, 100}, {0, 0, 0, 0}, {3, 703, 0, 0}};
  // The rows run in order on the same stored title, so their order matters. The resume point of
  // 100 comes from the step above, state 0 clears it, and the refused state 3 shows the values
  // that state 0 left.
  for (const Case& c : cases) {
    EXPECT_EQ(edit(0x10, [&](VideoItemUpdate& u) { u.w4 = c.state; }), c.result) << c.state;
    EXPECT_EQ(g_written.unviewed, c.unviewed) << c.state;
    EXPECT_EQ(g_written.resumeOffset, c.resume) << c.state;
  }

  // The relation tag (800 bytes) and site (1024 bytes): the one that fits is stored.
  EXPECT_EQ(edit(0x60, [](VideoItemUpdate& u) {
              u.t5 = std::string(800, 't');
              u.t6 = std::string(1025, 'u');
            }),
            703u);
  // Each text is judged by itself: the tag at exactly its limit is kept, while the site, one byte
  // too long, leaves its length at 0.
  EXPECT_EQ(g_written.twitterHashTagLength, 800u);
  EXPECT_EQ(g_written.relationSiteUriLength, 0u);
  EXPECT_EQ(edit(0x40, [](VideoItemUpdate& u) { u.t6 = std::string(1024, 'u'); }), 0u);
  EXPECT_EQ(g_written.relationSiteUriLength, 1024u);

  // The edits reach the title list.
  std::vector<VideoItemProperty> list;
  ASSERT_EQ(m().GetVideoItemProperty("h", 1, 0, &list, nullptr, 2), 0u);
  ASSERT_EQ(list.size(), 1u);
  // Protection from the first edit and state 0 from the last accepted viewing edit both show up,
  // so the list reads the stored record and not a copy kept from before.
  EXPECT_EQ(list[0].f11a, 1);
  EXPECT_EQ(list[0].f15[3], 0u);
  EXPECT_EQ(list[0].f16a, std::string(800, 't'));

  // A valid edit that the recorder will not store gives 501, which keeps it apart from the 703 for
  // a refused value.
  g_write_fails = true;
  EXPECT_EQ(edit(0x02, [](VideoItemUpdate& u) { u.b1 = 0; }), 501u);
}

TEST_F(CdsManager, TextConversionIsSizedPerText) {
  // 440 bytes of hiragana (GR, one byte each) give 1,320 bytes of UTF-8: more than the fixed
  // 880-byte buffer could hold.
  std::vector<uint8_t> item(440, 0xA4);
  std::string out;
  ASSERT_EQ(Manager::EightUnitCodeToUTF8String(item.data(), item.size(), &out), 0u);
  EXPECT_EQ(out.size(), 1320u);
  EXPECT_EQ(out.substr(0, 3), "\xE3\x81\x84");
  // An empty input is refused with 600 instead of yielding an empty text.
  EXPECT_EQ(Manager::EightUnitCodeToUTF8String(item.data(), 0, &out), 600u);
}

TEST_F(CdsManager, ServerIdEditsAreChecked) {
  TunerInfoProperty info;
  // The length of 32 is right, but the final g is no hex digit. The second id has hex digits only
  // and is one character short, so the two checks are tested apart.
  info.f20 = "0123456789abcdef0123456789abcdeg";
  EXPECT_EQ(m().UpdateObjectTunerInfo(2, info), 703u);
  info.f20 = "0123456789abcdef0123456789abcde";
  EXPECT_EQ(m().UpdateObjectTunerInfo(2, info), 703u);
  // With no mask bit set the same malformed id is not looked at, and the call succeeds.
  EXPECT_EQ(m().UpdateObjectTunerInfo(0, info), 0u);
  std::string protocols;
  Manager::GetProtocolInfoStringList(&protocols);
  EXPECT_NE(protocols.find("DLNA.ORG_OP=00;"), std::string::npos);
  // The leading comma in the search text requires another entry before this one, so the check also
  // covers the separator. OP=10 is the form used for recorded titles, OP=00 the one for live
  // channels.
  EXPECT_NE(protocols.find(",http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=AVC_TS_JP_AAC_T;"
                           "DLNA.ORG_OP=10;DLNA.ORG_FLAGS=01102000000000000000000000000000"),
            std::string::npos);
  EXPECT_STREQ(m().GetOutsideHomeDeliveryIPAddress(), "127.0.0.1");
  EXPECT_EQ(m().ParentalControlMethod(), 1u);
}

TEST_F(CdsManager, MailAndMessagesListAndTakeTheirReadFlag) {
  ASSERT_EQ(DRTPF_Model_Mail_Initialize(), 0u);
  std::vector<EmmMailProperty> mails;
  EXPECT_EQ(m().GetEmmMailProperty(&mails), 0u);  // no account: an empty list
  EXPECT_TRUE(mails.empty());
  // Creates both accounts before anything is added. The entries below address them as 1, whose
  // contents are listed as mail, and 2, whose contents are listed as messages.
  for (uint8_t type : {1, 2}) {
    DRTPF_MailAccountDesc_t d{type, 4, {0, 0}, 8};
    ASSERT_EQ(DRTPF_Model_Mail_Create(&d), 0u);
  }
  // Messages: a type byte of 48, a flag byte of 255 and plain flags give levels 0, 1 and 2.
  struct {
    uint32_t account;
    uint8_t type, ident0, ident1;
  } adds[] = {{1, 2, 7, 9}, {2, 48, 0, 0}, {2, 2, 255, 0}, {2, 2, 1, 2}};
  const std::string text = "\x1b\x28\x4aHi";
  for (const auto& a : adds) {
    DRTPF_MailDesc_t d{};
    // The description points into the text, which is declared outside the loop and so outlives
    // each call.
    d.message = reinterpret_cast<const uint8_t*>(text.data());
    d.message_length = static_cast<uint32_t>(text.size());
    d.mail_type = a.type;
    d.ident[0] = a.ident0;
    d.ident[1] = a.ident1;
    // Single-digit hour, minute and second must be padded to two digits in the listed time. The
    // last value is the weekday and does not appear there.
    _pmo_datetime_t t{2026, 12, 16, 9, 5, 7, 3};
    uint32_t id = 0;
    ASSERT_EQ(DRTPF_Model_Mail_Add_withTime(a.account, &d, &t, &id), 0u);
  }
  ASSERT_EQ(m().GetEmmMailProperty(&mails), 0u);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].f2, "2026/12/16 09:05:07");
  EXPECT_EQ(mails[0].f4, "\uFF28\uFF49");
  EXPECT_EQ(mails[0].f5, 7);
  EXPECT_EQ(mails[0].f6, 9);
  EXPECT_EQ(mails[0].f7, 0);
  std::vector<ReceiverMessageProperty> messages;
  ASSERT_EQ(m().GetReceiverMessageProperty(&messages), 0u);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].f6, 0u);
  EXPECT_EQ(messages[1].f6, 1u);
  EXPECT_EQ(messages[2].f6, 2u);
  // Marking read needs the update's mask bit (value 2).
  EmmMailProperty update;
  // Items are addressed by the id from the list. The new flag travels in f5 of the update,
  // although the listed property shows it in f7.
  update.f1 = mails[0].f1;
  update.f5 = 1;
  EXPECT_EQ(m().UpdateObjectEmmMail(0, update), 402u);
  EXPECT_EQ(m().UpdateObjectEmmMail(2, update), 0u);
  ASSERT_EQ(m().GetEmmMailProperty(&mails), 0u);
  EXPECT_EQ(mails[0].f7, 1);
  // With the mask bit set but an id that matches no mail the result is 501, distinct from the 402
  // for a missing bit.
  update.f1 = 999;
  EXPECT_EQ(m().UpdateObjectEmmMail(2, update), 501u);
  DRTPF_Model_Mail_Stop();
}

}  // namespace

TEST_F(CdsManager, TunerInfoCarriesTheScannersAreaCode) {
  // Two different values show that the field follows the stored preference. The braces keep the
  // elements 16 bits wide, matching the size passed to the store.
  for (uint16_t area : {uint16_t{13}, uint16_t{47}}) {
    ASSERT_EQ(DRTPF_Model_Pref_SetData(kPrefAreaNumber, &area, sizeof area), 0u);
    TunerInfoProperty info;
    ASSERT_EQ(m().GetTunerInfoProperty(&info), 0u);
    EXPECT_EQ(info.f18, area);
  }
}

namespace {

struct Volume {
  uint32_t state_result;  // the recorder's answer to the state query
  uint8_t state;          // 3 ready
  uint64_t total, free_bytes;
};
Volume g_volume;

// Fills in the state even when the result is a failure. The failing row can thus offer state 3,
// and its sizes must still stay empty.
uint32_t volume_state(uint8_t* state) {
  *state = g_volume.state;
  return g_volume.state_result;
}
uint32_t volume_size(uint64_t* total, uint64_t* free_bytes) {
  *total = g_volume.total;
  *free_bytes = g_volume.free_bytes;
  return 0;
}
// The value must come out as text with six decimals, 16.850000.
uint32_t preset_bitrate(double* bitrate) {
  *bitrate = 16.85;
  return 0;
}

}  // namespace

TEST_F(CdsManager, TunerInfoCarriesTheRecordingVolumesSizesWhenReady) {
  dms_peers_t d{};
  d.recorder_hdd_state = volume_state;
  d.recorder_hdd_size = volume_size;
  d.recorder_assumed_bitrate = preset_bitrate;
  DRTPF_Model_Dms_SetPeers(d);
  using Figures = std::array<std::string, 7>;
  const struct {
    Volume volume;
    // The published state is not the recorder's number: 3 becomes 2, 2 becomes 1 and 1 becomes 3.
    // A failed query gives 0.
    uint32_t state;
    // Total, used and free in units of 1,000,000 bytes, the same three in bytes, then the bit
    // rate. The used megabytes are the difference of the two rounded figures: 2000398 - 1500000 =
    // 500398, whereas dividing 500397934017 bytes would give 500397.
    Figures figures;
  } cases[] = {
      // Each megabyte figure is divided on its own: 999,999 free bytes are 0 MB, not 1.
      {{0, 3, 2'000'398'934'016, 1'500'000'999'999}, 2,
       {"2000398", "500398", "1500000", "2000398934016", "500397934017", "1500000999999", "16.850000"}},
      {{0, 3, 500'000'000, 0}, 2, {"500", "500", "0", "500000000", "500000000", "0", "16.850000"}},
      // Not formatted or detecting: no sizes, the bit rate all the same.
      {{0, 2, 500'000'000, 100'000'000}, 1, {"", "", "", "", "", "", "16.850000"}},
      {{0, 1, 500'000'000, 100'000'000}, 3, {"", "", "", "", "", "", "16.850000"}},
      // The state cannot be read: state 0 and nothing else.
      {{0x80000001u, 3, 500'000'000, 100'000'000}, 0, {"", "", "", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    g_volume = c.volume;
    TunerInfoProperty info;
    ASSERT_EQ(m().GetTunerInfoProperty(&info), 0u);
    EXPECT_EQ(info.f10, c.state) << c.volume.total;
    EXPECT_EQ(info.f11, c.figures) << c.volume.total << " state " << int(c.volume.state);
  }
  // Without a recorder the sizes stay empty.
  DRTPF_Model_Dms_ResetPeers();
  TunerInfoProperty info;
  ASSERT_EQ(m().GetTunerInfoProperty(&info), 0u);
  // The comparison covers all seven texts, so the bit rate has to be empty as well.
  EXPECT_EQ(info.f11, Figures{});
}
