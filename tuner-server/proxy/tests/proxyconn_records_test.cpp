// Wire form of the content-directory information records: exact bytes of the field order, and
// the reader taking back exactly what the writer wrote.
#include <gtest/gtest.h>

#include "tuner-server/proxy/dms-client/dms_client.h"
#include "tuner-server/proxy/cds_records.h"
#include "tuner-server/proxy/tests/proxyconn_fakes.h"

using namespace TunerIFProxy;

namespace {

template <typename T>
std::vector<uint8_t> written(const T& r) {
  DataSerializer ds;
  WriteRecord(ds, r);
  return ds.Bytes();
}

TEST(ConnRecords, MailAndMessageFieldOrder) {
  EmmMailProperty m;
  m.f1 = 0x01020304;
  m.f2 = "ab";
  m.f3[0] = 0xEE;
  m.f4 = "";
  m.f5 = 5;
  m.f6 = 6;
  m.f7 = 7;
  dms::Request want;
  want.put<uint32_t>(0x01020304).text("ab");
  uint8_t date[28] = {0xEE};
  want.bytes(date, 28).text("").put<uint8_t>(5).put<uint8_t>(6).put<uint8_t>(7);
  EXPECT_EQ(written(m), want.ds.Bytes());

  ReceiverMessageProperty r;
  r.f1 = 1;
  r.f5 = 5;
  r.f6 = 0x0A0B0C0D;
  dms::Request want2;
  want2.put<uint32_t>(1).text("").bytes(std::vector<uint8_t>(28).data(), 28).text("");
  want2.put<uint8_t>(5).put<uint32_t>(0x0A0B0C0D);
  EXPECT_EQ(written(r), want2.ds.Bytes());
}

TEST(ConnRecords, TunerInfoAlwaysWritesTwelveTextsAndOneList) {
  TunerInfoProperty t;  // every text empty, no remote-control entries
  t.f4 = 4;
  t.f10 = 10;
  t.f18 = 18;
  dms::Request want;
  want.text("").text("").text("").put<uint8_t>(4).put<uint8_t>(0).put<uint8_t>(0).text("");
  want.put<uint8_t>(0).put<uint8_t>(0).put<uint32_t>(10);
  for (int i = 0; i < 7; ++i) want.text("");
  want.put<uint32_t>(18).put<uint32_t>(0).text("");
  EXPECT_EQ(written(t), want.ds.Bytes());
}

void epg_default(dms::Request& r) {
  uint8_t zeros[28] = {};
  r.put<uint8_t>(0).bytes(zeros, 28).bytes(zeros, 28).put<uint32_t>(0).text("");
  r.put<uint32_t>(0).put<uint8_t>(0).put<uint32_t>(0).put<uint32_t>(0).text("");
  r.bytes(zeros, 5).put<uint32_t>(0).bytes(zeros, 2);
}
void icon_default(dms::Request& r) { r.text("").put<uint32_t>(0); }
void bz_default(dms::Request& r) {
  r.text("").put<uint16_t>(0).put<uint16_t>(0).text("").put<uint32_t>(0).put<uint16_t>(0);
  r.put<uint32_t>(0).put<uint16_t>(0).put<uint16_t>(0);
}

TEST(ConnRecords, ItemWithoutResourcesOrThumbnailsWritesZeroCounts) {
  VideoItemProperty p;
  p.object_id = 9;
  p.f6d = 0x1122334455667788ull;
  p.f17b = 0x17;
  dms::Request want;
  want.put<uint32_t>(9).text("").put<uint32_t>(0).put<uint32_t>(0).text("");
  want.put<uint16_t>(0).put<uint8_t>(0).put<uint32_t>(0).put<uint64_t>(0x1122334455667788ull);
  epg_default(want);
  icon_default(want);
  bz_default(want);
  want.text("").text("").text("").put<uint8_t>(0).put<uint8_t>(0).text("");
  want.put<uint32_t>(0).put<uint8_t>(0).words({0, 0, 0, 0}).text("").text("");
  want.put<uint8_t>(0).put<uint32_t>(0x17).put<uint8_t>(0);
  EXPECT_EQ(written(p), want.ds.Bytes());
}

TEST(ConnRecords, BroadcastWithEmptyTitleWritesOneNul) {
  VideoBroadcastProperty p;
  p.f6d = 0x0606;
  dms::Request want;
  want.text("").put<uint8_t>(0).put<uint32_t>(0).put<uint32_t>(0).text("");
  want.words({0, 0, 0}).put<uint16_t>(0x0606).put<uint32_t>(0);
  epg_default(want);
  icon_default(want);
  want.put<uint32_t>(0).put<uint8_t>(0).put<uint8_t>(0);
  bz_default(want);
  want.text("").words({0, 0});
  want.put<uint16_t>(0).put<uint8_t>(0).put<uint32_t>(0);
  EXPECT_EQ(written(p), want.ds.Bytes());
}

TEST(ConnRecords, ReaderTakesBackWhatTheWriterWrote) {
  DataSerializer ds;
  WriteRecord(ds, conn_fakes::sample_broadcast());
  WriteRecord(ds, conn_fakes::sample_item());
  WriteRecord(ds, conn_fakes::sample_tuner_info());
  std::vector<uint8_t> bytes = ds.Bytes();
  VideoBroadcastProperty b;
  VideoItemProperty i;
  TunerInfoProperty t;
  ASSERT_TRUE(ReadRecord(ds, b) && ReadRecord(ds, i) && ReadRecord(ds, t));
  EXPECT_EQ(ds.Remaining(), 0u);
  EXPECT_EQ(b.epg.f5, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(i.thumbnails.at(0).t1, "th");
  EXPECT_EQ(t.remote.at(0).t3, "x");
  DataSerializer again;
  WriteRecord(again, b);
  WriteRecord(again, i);
  WriteRecord(again, t);
  EXPECT_EQ(again.Bytes(), bytes);

  // A record cut anywhere is refused.
  for (size_t cut : {size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
    DataSerializer part;
    part.Write(bytes.data(), cut);
    VideoBroadcastProperty b2;
    VideoItemProperty i2;
    TunerInfoProperty t2;
    EXPECT_FALSE(ReadRecord(part, b2) && ReadRecord(part, i2) && ReadRecord(part, t2)) << cut;
  }
}

}  // namespace
