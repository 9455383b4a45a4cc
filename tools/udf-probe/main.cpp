// udf-probe: UDF images through the disc writer's UDF layers, for tests.
//   udf-probe mkfixture IMAGE --blocks N [--rev 0x0102|0x0200|0x0201] [--label L] [--packet 16|32]
//     lays an empty volume of N sectors (a multiple of the packet) with the descriptor builders:
//     recognition sequence at 16, main sequence at 32 (one type-1 map), one closed integrity
//     descriptor at 64, anchors at 256 and N - 1, the reserve sequence at N - 32, and between
//     the first packet after 256 and the reserve sequence a partition holding its space bitmap,
//     the file set descriptor, the root directory's file entry and its data (the parent entry).
//     A test fixture, not the formatter.
//   udf-probe descriptors IMAGE [--packet N]
//     walks the anchor at 256 (else N - 256, N - 1), the sequences it names, the integrity
//     sequence (read by CVolumeIntegrity), the file set descriptor and the space bitmap (read
//     by CUSBitmap).
// Output: one JSON line per item. mkfixture: {"fixture","rev","blocks","partition_start",
// "partition_blocks","free_blocks"}. descriptors: one line per descriptor {"lba","tag","serial",
// "valid","location_ok"}, then {"lvid":{...}} and {"bitmap":{"bits","free_blocks","runs"}}
// (runs as [first, end) pairs). Exit status 0; 3 when a walked descriptor is invalid; 1 for an
// image that cannot be read or holds no volume ({"error"} says why); 2 for a wrong command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/drive/access/medium_access.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/testing/plain_partition.h"
#include "disc-writer/udf/us_bitmap.h"
#include "disc-writer/udf/volume_descriptors.h"
#include "disc-writer/udf/volume_integrity.h"
#include "platform/foundation/value.h"
#include "platform/foundation/value_json.h"
#include "platform/text/utf8.h"

using quarn::Array;
using quarn::Dictionary;
using udf_testing::FileMedium;

namespace {

constexpr unsigned kSector = ODFS_SECTOR_SIZE;
constexpr unsigned kMainVDS = 32, kIntegrity = 64, kSequenceSectors = 16;
// The reserve sequence lies this far before the end, so that readers which look for the last
// anchor only a little way past the volume's last structure find it.
constexpr unsigned kReserveFromEnd = 32;
constexpr unsigned short kSerial = 1;

void emit(const Dictionary& line) {
  std::printf("%s\n", quarn::to_json(quarn::Value(line)).c_str());
  std::fflush(stdout);
}

int fail(const std::string& why) {
  emit(Dictionary{{"error", why}});
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: udf-probe mkfixture IMAGE --blocks N [--rev 0x0102|0x0200|0x0201] [--label L] [--packet 16|32]\n"
               "       udf-probe descriptors IMAGE [--packet N]\n");
  return 2;
}

bool number(const char* text, unsigned* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (!*text || *end || v > 0xFFFFFFFFul) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

// The medium kind an image is taken for: a BD-RE with 32-sector packets, else a DVD-RAM.
ODFS_MEDIUM_TYPE profile_of(unsigned packet) {
  return packet == 32 ? ODFS_MEDIUM_TYPE_BD_RE : ODFS_MEDIUM_TYPE_DVD_RAM;
}

std::wstring wide(const std::string& utf8) {
  std::wstring out;
  for (size_t at = 0; at < utf8.size();) out.push_back(static_cast<wchar_t>(quarn::text::next_utf8(utf8, at)));
  return out;
}

// The whole volume in memory, sector by sector, written through the medium at the end.
class Image {
 public:
  explicit Image(unsigned sectors) : m_data(static_cast<size_t>(sectors) * kSector, 0) {}
  template <class T>
  T& at(unsigned lba) {
    return *reinterpret_cast<T*>(&m_data[static_cast<size_t>(lba) * kSector]);
  }
  unsigned char* bytes(unsigned lba) { return &m_data[static_cast<size_t>(lba) * kSector]; }
  const std::vector<unsigned char>& data() const { return m_data; }

 private:
  std::vector<unsigned char> m_data;
};

void write_vrs(Image& image, unsigned short rev) {
  const char* ids[] = {"BEA01", udf_is_3rd_edition(rev) ? "NSR03" : "NSR02", "TEA01"};
  for (unsigned i = 0; i < 3; ++i) {
    unsigned char* s = image.bytes(16 + i);
    s[0] = 0;  // structure type
    std::memcpy(s + 1, ids[i], 5);
    s[6] = 1;  // structure version
  }
}

struct Layout {
  unsigned short rev;
  unsigned blocks, packet, start, length, bitmapBlocks, bitmapBytes;
  std::wstring label;
  std::string labelText;
};

void write_sequence(Image& image, const Layout& l, unsigned at, const udf_timestamp& now) {
  unsigned vds = 0;
  udf_set_primary_volume_desc(image.at<udf_primary_volume_descriptor>(at), vds++, kSerial, l.label, l.labelText, now, at,
                              l.rev);
  udf_set_impl_use_volume_desc(image.at<udf_implementation_use_volume_descriptor>(at + 1), vds++, kSerial, l.label,
                               at + 1, l.rev);
  udf_short_ad none{}, bitmap{};
  bitmap.extent_length.set(l.bitmapBytes);
  bitmap.extent_position.set(0);
  udf_set_partition_desc(image.at<udf_partition_descriptor>(at + 2), vds++, kSerial, 0, l.start, l.length,
                         ODFS_ACCESS_TYPE_OVERWRITABLE, none, bitmap, at + 2, l.rev);
  auto& lvd = image.at<udf_logical_volume_descriptor>(at + 3);
  udf_set_type1_partition_map(*reinterpret_cast<udf_type1_partition_map*>(image.bytes(at + 3) + sizeof lvd), 0);
  Extent fsd;
  fsd.m_location.m_uLBNumber = l.bitmapBlocks;
  fsd.m_uLength = kSector;
  fsd.m_uBlocks = 1;
  RawExtent integrity;
  integrity.m_uLocation = kIntegrity;
  integrity.m_uLength = kSequenceSectors * kSector;
  udf_set_logical_volume_desc(lvd, vds++, kSerial, l.label, fsd, integrity, 0, sizeof(udf_type1_partition_map), 1,
                              at + 3, l.rev);
  udf_set_unallocated_space_desc(image.at<udf_unallocated_space_descriptor>(at + 4), vds++, kSerial, at + 4, l.rev);
  udf_set_desc_tag(image.at<udf_descriptor_tag>(at + 5), kSerial, UDF_TAG_TD, 512, at + 5, l.rev);
}

void write_anchor(Image& image, unsigned at, unsigned reserve, unsigned short rev) {
  auto& a = image.at<udf_anchor_volume_descriptor_pointer>(at);
  a.main_volume_descriptor_sequence_extent.extent_length.set(kSequenceSectors * kSector);
  a.main_volume_descriptor_sequence_extent.extent_location.set(kMainVDS);
  a.reserve_volume_descriptor_sequence_extent.extent_length.set(kSequenceSectors * kSector);
  a.reserve_volume_descriptor_sequence_extent.extent_location.set(reserve);
  udf_set_desc_tag(a.tag, kSerial, UDF_TAG_AVDP, sizeof a, at, rev);
}

int mkfixture(const std::string& path, unsigned blocks, unsigned short rev, const std::string& label, unsigned packet) {
  Layout l{};
  l.rev = rev;
  l.blocks = blocks;
  l.packet = packet;
  l.label = wide(label);
  l.labelText = label;
  l.start = (257 + packet - 1) / packet * packet;
  const unsigned least = l.start + kReserveFromEnd + packet;
  if (blocks % packet || blocks < least)
    return fail("--blocks must be a multiple of the packet, at least " + std::to_string(least));
  const unsigned reserve = blocks - kReserveFromEnd;
  l.length = reserve - l.start;
  l.bitmapBytes = sizeof(udf_space_bitmap_descriptor) + (l.length + 7) / 8;
  l.bitmapBlocks = (l.bitmapBytes + kSector - 1) / kSector;
  const unsigned fsd = l.bitmapBlocks, rootFE = fsd + 1, rootDir = fsd + 2, used = rootDir + 1;
  const unsigned freeBlocks = l.length - used;

  Image image(blocks);
  const udf_timestamp now = udfts_nowtime();
  write_vrs(image, rev);
  write_sequence(image, l, kMainVDS, now);
  write_sequence(image, l, reserve, now);
  unsigned freeTable[] = {freeBlocks}, sizeTable[] = {l.length};
  udf_set_logical_volume_int_desc(image.at<udf_logical_volume_integrity_descriptor>(kIntegrity), kSerial, 1, now, 16,
                                  1, freeTable, sizeTable, 0, 1, kIntegrity, rev);
  write_anchor(image, 256, reserve, rev);
  write_anchor(image, blocks - 1, reserve, rev);

  // The partition: space bitmap (a set bit is a free block), file set descriptor, root.
  unsigned char* bits = image.bytes(l.start) + sizeof(udf_space_bitmap_descriptor);
  for (unsigned b = used; b < l.length; ++b) bits[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
  udf_set_space_bitmap_desc(image.at<udf_space_bitmap_descriptor>(l.start), kSerial, l.length, (l.length + 7) / 8, 0,
                            rev);
  Extent rootIcb;
  rootIcb.m_location.m_uLBNumber = rootFE;
  rootIcb.m_uLength = kSector;
  rootIcb.m_uBlocks = 1;
  Extent noStreams;
  udf_set_file_set_desc(image.at<udf_file_set_descriptor>(l.start + fsd), kSerial, l.label, l.label, now, rootIcb,
                        noStreams, 0, fsd, rev);
  const unsigned fidLength = udf_set_file_id_desc(image.at<udf_file_id_descriptor>(l.start + rootDir), kSerial,
                                                  std::string(), UDF_FID_DIRECTORY | UDF_FID_PARENT, rootIcb, 0, 0,
                                                  rootDir, rev);
  udf_short_ad dirData;
  dirData.extent_length.set(fidLength);
  dirData.extent_position.set(rootDir);
  udf_set_file_entry(image.at<udf_file_entry>(l.start + rootFE), kSerial, UDF_FILETYPE_DIRECTORY, UDF_ICBFLAG_SHORT_AD,
                     0xFFFFFFFFu, 0xFFFFFFFFu, 0x1CA5, 1, fidLength, now, now, now, now, 0, 0, nullptr,
                     reinterpret_cast<const unsigned char*>(&dirData), sizeof dirData, rootFE, rev);

  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<FileMedium> medium(new FileMedium(path, true, profile_of(packet), err));
  if (err != ODFS_SUCCESS) return fail("cannot open " + path);
  medium->SetPacketLength(packet);
  medium->SetSizes(blocks, blocks);
  CMediumAccess access(medium);
  err = access.Write(0, image.data().data(), blocks, ODFS_ACCESS_NORMAL, 0);
  if (err != ODFS_SUCCESS) return fail("writing the image failed: " + ODFS::FormatText("0x%08X", err));
  emit(Dictionary{{"fixture", path},
                  {"rev", static_cast<unsigned>(rev)},
                  {"blocks", blocks},
                  {"partition_start", l.start},
                  {"partition_blocks", l.length},
                  {"free_blocks", freeBlocks}});
  return 0;
}

// ---- descriptors

struct Walk {
  FileMedium* medium;
  unsigned sectors;
  bool invalid = false;

  // One sector, or false when it cannot be read.
  bool read(unsigned lba, unsigned char* out) {
    if (lba >= sectors) return false;
    CMediumAccess access(medium);
    return access.Read(lba, out, 1, ODFS_ACCESS_NORMAL) == ODFS_SUCCESS;
  }
  // Prints the descriptor line of a sector whose tag should say `location`; its validity.
  bool report(unsigned lba, const unsigned char* sector, unsigned location) {
    const auto* tag = reinterpret_cast<const udf_descriptor_tag*>(sector);
    const bool valid = udf_check_descriptor_validity(tag, kSector);
    if (!valid) invalid = true;
    emit(Dictionary{{"lba", lba},
                    {"tag", static_cast<unsigned>(tag->tag_identifier.get())},
                    {"serial", static_cast<unsigned>(tag->tag_serial_number.get())},
                    {"valid", valid},
                    {"location_ok", tag->tag_location.get() == location}});
    return valid;
  }
};

bool blank_tag(const unsigned char* sector) {
  for (int i = 0; i < 16; ++i)
    if (sector[i]) return false;
  return true;
}

struct Volume {
  bool havePD = false, haveLVD = false;
  std::vector<unsigned char> pd = std::vector<unsigned char>(kSector), lvd = std::vector<unsigned char>(kSector);
  unsigned short lvdSerial = 0;
};

// Walks one volume descriptor sequence up to its terminating descriptor, its end, a blank or
// an invalid sector; keeps the first partition and logical volume descriptors met.
void walk_sequence(Walk& w, Volume& v, unsigned start, unsigned length) {
  std::vector<unsigned char> s(kSector);
  for (unsigned lba = start; lba < start + length / kSector; ++lba) {
    if (!w.read(lba, s.data()) || blank_tag(s.data())) return;
    if (!w.report(lba, s.data(), lba)) return;
    const unsigned id = udf_get16(s.data());
    if (id == UDF_TAG_TD) return;
    if (id == UDF_TAG_PD && !v.havePD) {
      v.pd = s;
      v.havePD = true;
    } else if (id == UDF_TAG_LVD && !v.haveLVD) {
      v.lvd = s;
      v.haveLVD = true;
      v.lvdSerial = udf_get16(s.data() + 6);
    }
  }
}

int descriptors(const std::string& path, unsigned packet) {
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<FileMedium> medium(new FileMedium(path, false, profile_of(packet), err));
  if (err != ODFS_SUCCESS) return fail("cannot open " + path);
  if (packet) medium->SetPacketLength(packet);
  medium->SetReadOnly(true);
  const unsigned n = udf_testing::ImageSectors(path);
  Walk w{medium.get(), n};
  std::vector<unsigned char> s(kSector);

  // The anchor: at 256, else at N - 256, else at N - 1.
  bool anchor = false;
  for (unsigned lba : {256u, n - 256, n - 1}) {
    if (lba >= n || !w.read(lba, s.data()) || blank_tag(s.data())) continue;
    if (w.report(lba, s.data(), lba) && udf_get16(s.data()) == UDF_TAG_AVDP) {
      anchor = true;
      break;
    }
  }
  if (!anchor) return w.invalid ? 3 : fail("no anchor volume descriptor pointer");
  const auto& avdp = *reinterpret_cast<const udf_anchor_volume_descriptor_pointer*>(s.data());
  const udf_extent_ad mainVDS = avdp.main_volume_descriptor_sequence_extent;
  const udf_extent_ad reserveVDS = avdp.reserve_volume_descriptor_sequence_extent;
  Volume v;
  walk_sequence(w, v, mainVDS.extent_location.get(), mainVDS.extent_length.get());
  walk_sequence(w, v, reserveVDS.extent_location.get(), reserveVDS.extent_length.get());
  if (!v.havePD || !v.haveLVD) return w.invalid ? 3 : fail("no partition or logical volume descriptor");
  const auto& pd = *reinterpret_cast<const udf_partition_descriptor*>(v.pd.data());
  const auto& lvd = *reinterpret_cast<const udf_logical_volume_descriptor*>(v.lvd.data());
  const unsigned partitionStart = pd.partition_starting_location.get();
  const unsigned partitionLength = pd.partition_length.get();

  // The integrity sequence through the volume integrity of rewritable media.
  RawExtent sequence;
  sequence.m_uLocation = lvd.integrity_sequence_extent.extent_location.get();
  sequence.m_uLength = lvd.integrity_sequence_extent.extent_length.get();
  CAutoRefPtr<CVolumeIntegrity> integrity(
      new CVolumeIntegrity(medium, sequence, pd.access_type.get(), v.lvdSerial, err));
  const unsigned lvidAt = err == ODFS_SUCCESS ? integrity->GetActiveDescLBA() : sequence.m_uLocation;
  if (w.read(lvidAt, s.data())) w.report(lvidAt, s.data(), lvidAt);

  // The file set descriptor, in the partition.
  const unsigned fsd = lvd.logical_volume_contents_use.logical_block_number.get();
  if (w.read(partitionStart + fsd, s.data())) w.report(partitionStart + fsd, s.data(), fsd);

  // The space bitmap, its descriptor through the plain partition.
  const udf_short_ad& bitmapAd = pd.partition_header.unallocated_space_bitmap;
  const unsigned bitmapBytes = bitmapAd.extent_length.get() & 0x3FFFFFFFu;
  Extent bitmap;
  bitmap.m_location.m_uLBNumber = bitmapAd.extent_position.get();
  bitmap.m_uLength = bitmapBytes;
  bitmap.m_uBlocks = (bitmapBytes + kSector - 1) / kSector;
  if (bitmapBytes && w.read(partitionStart + bitmap.m_location.m_uLBNumber, s.data()))
    w.report(partitionStart + bitmap.m_location.m_uLBNumber, s.data(), bitmap.m_location.m_uLBNumber);

  if (err != ODFS_SUCCESS) {
    if (w.invalid) return 3;
    return fail(ODFS::FormatText("the integrity sequence cannot be read: 0x%08X", err));
  }
  // The active descriptor's own fields that the interface does not answer; the tables as
  // the integrity object keeps them, one entry a partition.
  std::vector<unsigned char> lvid(kSector);
  w.read(integrity->GetActiveDescLBA(), lvid.data());
  const auto& lvidHead = *reinterpret_cast<const udf_logical_volume_integrity_descriptor*>(lvid.data());
  const unsigned partitions = std::min(lvidHead.number_of_partitions.get(), UDF_LVID_MAX_PARTITIONS);
  const auto& iu = *reinterpret_cast<const udf_lvid_implementation_use*>(lvid.data() + sizeof lvidHead + 8 * partitions);
  Array freeTable, sizeTable;
  for (unsigned i = 0; i < partitions; ++i) {
    freeTable.push_back(integrity->GetFreeBlocks(static_cast<unsigned short>(i)));
    sizeTable.push_back(integrity->GetTotalBlocks(static_cast<unsigned short>(i)));
  }
  emit(Dictionary{{"lvid", Dictionary{{"integrity", lvidHead.integrity_type.get()},
                                      {"files", integrity->GetFileCount()},
                                      {"dirs", integrity->GetDirCount()},
                                      {"free", freeTable},
                                      {"size", sizeTable},
                                      {"next_unique_id", static_cast<uint64_t>(integrity->GetUniqueID())},
                                      {"min_read", static_cast<unsigned>(iu.minimum_udf_read_revision.get())},
                                      {"min_write", static_cast<unsigned>(iu.minimum_udf_write_revision.get())},
                                      {"max_write", static_cast<unsigned>(integrity->GetUDFRevision())}}}});
  if (bitmapBytes == 0) {
    emit(Dictionary{{"bitmap", nullptr}});
    return w.invalid ? 3 : 0;
  }
  CAutoRefPtr<udf_testing::PlainPartition> partition(
      new udf_testing::PlainPartition(medium, partitionStart, partitionLength, bitmap));
  CAutoRefPtr<CUSBitmapAccess> store(new CUSBitmapAccess(partition, bitmap, err));
  CAutoRefPtr<CUSBitmap> bits;
  if (err == ODFS_SUCCESS) bits = new CUSBitmap(integrity, store, 0, 0, err);
  ODFS::CMyList<USB_SECTOR_BLOCK> runs;
  if (err == ODFS_SUCCESS) err = bits->GetFreeBlocks(runs);
  if (err != ODFS_SUCCESS) {
    if (w.invalid) return 3;
    return fail(ODFS::FormatText("the space bitmap cannot be read: 0x%08X", err));
  }
  Array runList;
  uint64_t freeBlocks = 0;
  for (ODFS::POSITION p = runs.GetHeadPosition(); p; p = runs.GetNext(p)) {
    const USB_SECTOR_BLOCK& r = runs.GetAt(p);
    runList.push_back(Array{r.uStart, r.uStart + r.uCount});
    freeBlocks += r.uCount;
  }
  emit(Dictionary{{"bitmap", Dictionary{{"bits", bits->GetTotalSize()},
                                        {"free_blocks", freeBlocks},
                                        {"runs", runList}}}});
  return w.invalid ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1], image = argv[2];
  unsigned blocks = 0, rev = 0x0201, packet = 0;
  std::string label = "FIXTURE";
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (opt == "--blocks" && number(value, &blocks)) continue;
    if (opt == "--rev" && number(value, &rev) && (rev == 0x0102 || rev == 0x0200 || rev == 0x0201)) continue;
    if (opt == "--label") {
      label = value;
      continue;
    }
    if (opt == "--packet" && number(value, &packet) && (packet == 16 || packet == 32)) continue;
    return usage();
  }
  if (mode == "mkfixture") {
    if (!blocks) return usage();
    return mkfixture(image, blocks, static_cast<unsigned short>(rev), label, packet ? packet : 16);
  }
  if (mode == "descriptors") return descriptors(image, packet);
  return usage();
}
