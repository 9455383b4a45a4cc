// The bulletin board component (SI-prime ids from the BIT, references paired with messages of
// the NBIT, the title and text limits, the 50-entry tables on tsgen's long board) and the
// section server's EMM common message manager filtering one message id.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/receiver-probe/file_demuxer.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_board.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/sections/tests/section_server_fixture.h"

namespace {

namespace tsgen = quarn::tsgen;
using core_test::Bytes;
using core_test::CoreRig;
using core_test::NoteRecorder;

// Feeds generated sections to the board component and the section server, then compares what they
// hand back with what was put in. The helpers build the bytes: board makes one descriptor, nbit
// turns notices into sections, feed sends them on the NBIT PID, and boards reads the component's
// list back. Two of the board tests use a rig with hand-made sections, while the long board test
// runs a whole generated stream through a file demuxer. In each, receiving has to be started
// before the data is sent.
constexpr uint16_t kNbitPid = 0x0025, kBitPid = 0x0024, kOnid = 0x0006;

// A board information descriptor with raw title and text bytes.
Bytes board(const Bytes& title, const Bytes& text) {
  // The descriptor length counts the two inner length bytes as well as both fields: a 40-byte
  // title with no text gives 42. It is one byte, so title and text together may not exceed 253
  // bytes.
  Bytes d = {0xDB, static_cast<uint8_t>(2 + title.size() + text.size()), static_cast<uint8_t>(title.size())};
  d.insert(d.end(), title.begin(), title.end());
  d.push_back(static_cast<uint8_t>(text.size()));
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

Bytes filled(size_t n, uint8_t from) {
  Bytes b(n);
  // Values wrap after 0xFF: filled(250, 0x80) reaches 0xFF at index 127 and goes on with 0x00 at
  // index 128.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

struct Notice {
  uint16_t id;
  std::vector<uint16_t> keys;
  Bytes descriptors;
};

std::vector<Bytes> nbit(bool reference, uint8_t version, const std::vector<Notice>& notices) {
  std::vector<tsgen::NbitInformation> info;
  for (const Notice& n : notices) {
    tsgen::NbitInformation i;
    i.information_id = n.id;
    i.information_type = 2;
    i.keys = n.keys;
    i.descriptors = n.descriptors;
    info.push_back(i);
  }
  return tsgen::nbit(reference, kOnid, version, info);
}

void feed(CoreRig& rig, const std::vector<Bytes>& sections) {
  core_test::Part part;
  for (const Bytes& s : sections) part.push_back({kNbitPid, s});
  rig.feed(part);
}

// Entries are copied out by value because the list is local and ends with this call. An empty list
// is expected to give a null iterator, which skips the loop.
std::vector<CVantorBoardInformation> boards(ICoreAribBoard* b) {
  CUList list;
  list.initialize(true);
  EXPECT_EQ(b->getBoardInformation(&list), 0u);
  std::vector<CVantorBoardInformation> out;
  for (IUIteratorHandle* it = list.createIterator(); it;) {
    out.push_back(*static_cast<CVantorBoardInformation*>(list.getIteratorObject(it)));
    // A nonzero answer means there is no further entry, and the iterator must then be disposed of
    // here before leaving.
    if (list.iteratorNext(&it) != 0) {
      list.disposeIterator(it);
      break;
    }
  }
  return out;
}

TEST(Board, SiPrimeTransportStreamOfTheBit) {
  CoreRig rig;
  auto* b = rig.get<ICoreAribBoard>(17);
  ASSERT_NE(b, nullptr);
  uint16_t nid = 0, tsid = 0;
  EXPECT_EQ(b->stopBIT(), 0xC0030008u);
  // The ids are unavailable until a BIT has arrived. The same answer after stopBIT below shows
  // that stopping forgets them.
  EXPECT_EQ(b->getSIPrimeTSInfomation(&nid, &tsid), 0xC0030028u);
  ASSERT_EQ(b->startBIT(), 0u);
  EXPECT_EQ(b->startBIT(), 0xC0030008u);
  EXPECT_TRUE(b->isRunning());
  const tsgen::SiTableDescription prime[] = {{0x50, Bytes{0x03}}};
  const Bytes first = tsgen::si_prime_ts_descriptor(1, 0xE4F6, 0x0004, 0x4031, prime);
  const tsgen::BitBroadcaster broadcasters[] = {{1, {}}};
  rig.feed({{kBitPid, tsgen::bit(4, 0, true, first, broadcasters)[0]}});
  ASSERT_EQ(b->getSIPrimeTSInfomation(&nid, &tsid), 0u);
  EXPECT_EQ(nid, 0x0004);
  EXPECT_EQ(tsid, 0x4031);
  ASSERT_EQ(b->stopBIT(), 0u);
  EXPECT_EQ(b->getSIPrimeTSInfomation(&nid, &tsid), 0xC0030028u);
}

TEST(Board, ReferencesPairedWithMessages) {
  CoreRig rig;
  auto* b = rig.get<ICoreAribBoard>(17);
  // The recorder is attached before startNBIT so that the checks for no notification cover
  // everything from the start.
  NoteRecorder notes(b->getNotificationCenter(), 1);
  ASSERT_EQ(b->startNBIT(), 0u);
  const Bytes title1 = filled(40, 0x21), title2 = filled(5, 0x41);
  feed(rig, nbit(true, 0,
                 {{1, {0x0100}, board(title1, {})},
                  {2, {0x0101, 0x0102}, board(title2, {})},
                  {3, {}, {}}}));  // no descriptor: counted with an empty title
  // References but no messages: nothing is offered.
  EXPECT_TRUE(notes.notes().empty());
  EXPECT_TRUE(boards(b).empty());

  // Two descriptors of 250 bytes each give 400 bytes of text (200 of each).
  Bytes two = board({}, filled(250, 0x01));
  const Bytes second = board({}, filled(250, 0x80));
  two.insert(two.end(), second.begin(), second.end());
  // Messages arrive as 2, 1, 9 but are offered as 1, 2. Message 9 has no reference, so it is left
  // out too.
  feed(rig, nbit(false, 0, {{2, {0x0101}, board({}, filled(10, 0x30))}, {1, {}, two}, {9, {}, board({}, {0x50})}}));
  ASSERT_EQ(notes.notes().size(), 1u);
  const auto got = boards(b);
  ASSERT_EQ(got.size(), 2u);  // reference 3 has no message
  EXPECT_EQ(got[0].information_id, 1);
  EXPECT_EQ(got[0].original_network_id, kOnid);
  EXPECT_EQ(got[0].information_type, 2);
  // The keys come from the reference, not the message: message 1 was sent with no keys, and
  // message 2 with one where its reference has two.
  EXPECT_EQ(got[0].key_count, 1);
  EXPECT_EQ(got[0].key_ids[0], 0x0100);
  ASSERT_EQ(got[0].title_length, 40);
  EXPECT_EQ(0, std::memcmp(got[0].title, title1.data(), 40));
  ASSERT_EQ(got[0].text_length, 400);
  EXPECT_EQ(0, std::memcmp(got[0].text, filled(200, 0x01).data(), 200));
  // Offset 200 must hold the second descriptor's first byte, 0x80. If the first descriptor's
  // remaining 50 bytes were kept, 0xC9 would stand here instead.
  EXPECT_EQ(0, std::memcmp(got[0].text + 200, filled(200, 0x80).data(), 200));
  EXPECT_EQ(got[1].information_id, 2);
  EXPECT_EQ(got[1].key_count, 2);
  EXPECT_EQ(got[1].key_ids[1], 0x0102);
  EXPECT_EQ(got[1].title_length, 5);
  EXPECT_EQ(got[1].text_length, 10);

  // A reference with a 41-byte title is dropped: the counts differ and nothing is offered.
  notes.clear();
  // The 40-byte title was accepted above, so 41 is the first length over the limit. Two references
  // then remain against three broadcast.
  feed(rig, nbit(true, 1, {{1, {}, board(filled(41, 0x21), {})}, {2, {}, board(title2, {})}, {3, {}, {}}}));
  EXPECT_TRUE(notes.notes().empty());
  EXPECT_TRUE(boards(b).empty());
  ASSERT_EQ(b->stopNBIT(), 0u);
  EXPECT_TRUE(boards(b).empty());
}

TEST(Board, FiftyEntriesOfTheLongBoard) {
  const tsgen::BroadcastSpec spec = tsgen::default_preset(static_cast<int64_t>(std::time(nullptr)));
  tsgen::GenerateOptions options;
  options.seconds = 3;
  options.media = false;
  options.long_board = true;
  const size_t cs = 4;
  const tsgen::GeneratedStream stream = tsgen::generate_transport_stream(spec, cs, options);
  ASSERT_EQ(stream.error, "");
  // This test builds its own factory because the demuxer takes the place of the platform layer, so
  // it must also do the teardown at the end itself.
  CCoreAribFactory* factory = CCoreAribFactory::create(0);
  ASSERT_EQ(factory->initialize(), 0u);
  quarn::receiver_probe::FileDemuxer layer(stream.data, {});
  ASSERT_EQ(factory->setPDLayer(&layer), 0u);
  ICoreComponentBase* face = nullptr;
  factory->getCoreComponentInterfaceWithType(CCoreAribBoard::s_componentType_, &face);
  auto* b = static_cast<ICoreAribBoard*>(face);
  {
    // The inner block ends the recorder's life before the factory is taken down, since the
    // recorder was given the notification centre of one of its components.
    NoteRecorder notes(b->getNotificationCenter(), 1);
    ASSERT_EQ(b->startNBIT(), 0u);
    ASSERT_EQ(b->startBIT(), 0u);
    // Both tables are started before the demuxer runs, because the stream is finite and sections
    // that pass earlier could be missed.
    layer.start();
    layer.wait_done();
    // The demuxer being done does not mean the notification has been delivered, so it is waited
    // for separately before the list is read.
    EXPECT_TRUE(notes.wait_for(0, 1));
    const auto got = boards(b);
    ASSERT_EQ(got.size(), 50u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].information_id, i + 1);
    // key_count can be larger than the number of ids stored, so code that walks key_ids needs its
    // own bound of two and must not rely on the count.
    EXPECT_EQ(got[0].key_count, 3);  // as broadcast; the first two ids kept
    EXPECT_EQ(got[0].key_ids[0], 0x0100);
    EXPECT_EQ(got[0].key_ids[1], 0x0200);
    EXPECT_GT(got[0].title_length, 0);
    EXPECT_GT(got[0].text_length, 0);
    uint16_t nid = 0, tsid = 0;
    ASSERT_EQ(b->getSIPrimeTSInfomation(&nid, &tsid), 0u);
    // The same index chose the stream to generate, so the id is checked against the specification
    // rather than a fixed number.
    EXPECT_EQ(tsid, spec.streams[cs].transport_stream_id);
    EXPECT_EQ(b->stopNBIT(), 0u);
    EXPECT_EQ(b->stopBIT(), 0u);
  }
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
}

TEST(EmmCommonMessages, OnlyTheChosenMessageId) {
  CoreRig rig;
  sections_test::Recorder recorder;
  ASSERT_EQ(rig.server->subscribe(kSectionEmmCommon, &recorder, 0), 0u);
  EXPECT_EQ(rig.server->setMessageId(7), 0xC0020008u);  // before the PID
  ASSERT_EQ(rig.server->setEmmPid(0x0030), 0u);
  ASSERT_EQ(rig.server->setMessageId(7), 0u);
  auto section = [](uint16_t id, uint8_t version, const char* text) {
    tsgen::EmmCommonMessage m;
    m.message_id = id;
    m.format_number = 1;
    // The text goes in without its terminating zero, which is why the checks below build their
    // strings from pointer and size.
    m.message.assign(text, text + std::strlen(text));
    return tsgen::emm_common(version, m);
  };
  // Message 5 goes first, so a single update with key 7 shows that the id was matched and not
  // merely that the first section was taken.
  rig.feed({{0x0030, section(5, 0, "five")}, {0x0030, section(7, 0, "seven")}});
  ASSERT_EQ(recorder.count(CEventDispatcher::kUpdate), 1u);
  EXPECT_EQ(recorder.events()[0].key, 7);
  // The manager is looked up under 0, the subscribed key, although the update carries the message
  // id. It is kept across the change of id and given back with release at the end.
  ISectionManager* m = rig.server->proxy(kSectionEmmCommon)->findManager(0);
  ASSERT_NE(m, nullptr);
  const CEmmCommonMessage* held = nullptr;
  ASSERT_EQ(m->getSection(&held), 0u);
  uint32_t size = 0;
  const uint8_t* area = held->getMessageArea(&size);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(area), size), "seven");

  // Another id: the held section is forgotten, and only the new id's sections arrive.
  recorder.clear();
  ASSERT_EQ(rig.server->setMessageId(5), 0u);
  // Only the id decides: message 7 is ignored despite its new version, and message 5 is accepted
  // with the same version 0 that was passed over earlier.
  rig.feed({{0x0030, section(7, 1, "seven")}, {0x0030, section(5, 0, "five")}});
  ASSERT_EQ(recorder.count(CEventDispatcher::kUpdate), 1u);
  EXPECT_EQ(recorder.events()[0].key, 5);
  ASSERT_EQ(m->getSection(&held), 0u);
  area = held->getMessageArea(&size);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(area), size), "five");
  // The cast gives the null pointer a type, so that the getSection overload for this message class
  // is chosen.
  EXPECT_EQ(m->getSection(static_cast<const CEmmCommonMessage**>(nullptr)), 0xC0020005u);
  m->release();
  // The recorder is a local declared after the rig and is destroyed before it, so it has to be
  // unsubscribed while both still exist.
  EXPECT_EQ(rig.server->unsubscribe(kSectionEmmCommon, &recorder, 0), 0u);
}

}  // namespace
