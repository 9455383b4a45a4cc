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
//   udf-probe write-file IMAGE --name NAME --from FILE [--profile 0x43] [--form short|long] [--fragment K]
//     mounts the image's partition as the profile's medium (its allocator over the space
//     bitmap), grows and writes the file through its extents (embedded in the entry while it
//     fits), takes a block for its file entry and continuation blocks when the descriptors pass
//     the entry, and links it into the root directory with one FID; the integrity descriptor
//     counts the file. --fragment K first leaves K one-unit holes in the free space, so that the
//     data lands in at least K extents.
//   udf-probe read-file IMAGE --fe LBN [--out FILE] [--profile 0x43]
//     reads the entry at the partition's block LBN and its data (following continuation blocks).
//   udf-probe put IMAGE LOCALDIR [--profile P] [--status S] [--defects K]
//     mounts the image through the logical volume, copies the local tree into its root with
//     CreateNewDir / CreateNewFile and file objects written in 1 MiB calls, and fixes the volume
//     up (FixupVolume 1). --defects K: the first K packets written in the partition fail once.
//   udf-probe ls IMAGE | get IMAGE PATH --out FILE | rm IMAGE PATH | rename IMAGE PATH NEWNAME
//     list the tree through directory objects, read one file, remove one node, rename one
//     (NEWNAME is the new last component), each by path through the logical volume (the
//     changes end with FixupVolume 1); paths are written /A/B from the root.
//   udf-probe mkfixture IMAGE --kind sparable --blocks N --rev 0x0201 --packet 16
//     the plain fixture with a sparable partition map: two copies of the sparing table (at 96
//     and 128) and six spare packets from 160.
//   udf-probe mkfixture IMAGE --kind vat --blocks N --rev 0x0200|0x0201
//     a closed write-once volume: type 1 and virtual maps, the file set descriptor and the root
//     in the virtual partition, the VAT's file entry in the last sector, one anchor at 256.
//   udf-probe mkfixture ... [--access N] records access type N in the partition descriptor.
//   udf-probe mkfixture IMAGE --kind metadata --blocks N --rev 0x0250|0x0260 [--duplicate] [--pow] [--label L]
//     a BD-RE volume with a type 1 and a metadata partition map: metadata file, mirror (its own
//     copy with --duplicate) and metadata bitmap file in the physical partition, the file set
//     descriptor and the root in the metadata partition. --pow: a BD-R recorded with
//     pseudo-overwrite instead (access type 0, no space bitmap in the partition descriptor).
//   udf-probe mount IMAGE [--profile P] [--status S] [--ro]
//     mounts the image through the logical volume: {"volume":{...}} (the volume information),
//     {"metadata":{...}} (where its structures lie) and, on a sparable volume,
//     {"sparing":{"copies","entries","relocated":[relocated entries of each copy on the disc]}}.
//   udf-probe fixup IMAGE --flags N [--profile P] [--status S]
//     mounts the image and fixes the volume up with the flags: {"fixed_up","flags"}.
//   --sim bd-re (with put, ls, get, rm, rename, mount, fixup): the image backs a simulated BD-RE
//     drive (QUARN_SIM_DRIVES; a formatted disc of the image's size unless IMAGE.state says
//     otherwise) and the volume is the one CMedium::GetFileSystem of its drive object mounts.
//     --sim dvd-r | dvd+r: a simulated DVD-R or DVD+R (blank unless IMAGE.state says otherwise).
//   udf-probe wofs-format IMAGE --sim dvd-r|dvd+r --format 17|20 [--name N]
//     lays out the blank disc's empty volume with the disc-image formatter in the write-once
//     layout (format 17 with access type 2) and burns its image stream, tracks and all.
//   On a write-once volume mount adds {"wofs":{the write-once volume information,
//     "descriptor_lba","found_by" ("last" or "scan"),"lost_sectors"}}; fixup prints one
//     {"progress":{"task","percent"}} line per report (start and end as "started", "finished")
//     and then {"fixup":{"result","integrity_lba","wofs_lba"}} (--flags up to 0xFF; 0x10 closes
//     a write-once volume as plain UDF).
//   udf-probe stream LOCALDIR --out FILE
//     a virtual tree over the local files, one file sector block each at 32-sector alignment,
//     flattened into an image stream and read in 32-sector calls.
// Output: one JSON line per item. mkfixture: {"fixture","rev","blocks","partition_start",
// "partition_blocks","free_blocks"}. descriptors: one line per descriptor {"lba","tag","serial",
// "valid","location_ok"}, then {"lvid":{...}} and {"bitmap":{"bits","free_blocks","runs"}}
// (runs as [first, end) pairs). write-file: {"file","fe_lbn","extents" (0 for embedded data),
// "aed_blocks","bytes","free_blocks"}; read-file: {"fe_lbn","tag","type","size","extents"}.
// put: {"path","kind","fe_lbn","size"} a node, then {"files","dirs","free_blocks"}; ls:
// {"path","dir","size","hidden"}; get: {"path","size"}; rm and rename: {"removed"|"renamed",
// "to","files","dirs","free_blocks"}; stream: {"path","lba","sectors","bytes"} a file, then
// {"image_sectors","tracks"}.
// Exit status 0; 3 when a walked descriptor is invalid; 1 for an
// image that cannot be read or holds no volume ({"error"} says why); 2 for a wrong command line.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/drive/access/medium_access.h"
#include "disc-writer/drive/media/medium_file_systems.h"
#include "disc-writer/drive/mmc/dev_ctrl.h"
#include "disc-writer/drive/mmdrive/mmdrive.h"
#include "disc-writer/udf/allocation_flags.h"
#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/extents.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/file_entry.h"
#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/image_stream.h"
#include "disc-writer/udf/local_file_access.h"
#include "disc-writer/udf/logical_volume.h"
#include "disc-writer/udf/sparing.h"
#include "disc-writer/udf/object_register.h"
#include "disc-writer/udf/sector_block.h"
#include "disc-writer/udf/virtual_tree.h"
#include "disc-writer/udf/partition.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/testing/plain_partition.h"
#include "disc-writer/udf/us_bitmap.h"
#include "disc-writer/udf/volume_descriptors.h"
#include "disc-writer/udf/volume_integrity.h"
#include "disc-writer/udf/image/image_formatter.h"
#include "disc-writer/udf/write_once_logical_volume.h"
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
               "       udf-probe descriptors IMAGE [--packet N]\n"
               "       udf-probe write-file IMAGE --name NAME --from FILE [--profile 0x43] [--form short|long] [--fragment K]\n"
               "       udf-probe read-file IMAGE --fe LBN [--out FILE] [--profile 0x43]\n"
               "       udf-probe put IMAGE LOCALDIR [--profile P] [--status S] [--defects K]\n"
               "       udf-probe ls IMAGE [--profile P]\n"
               "       udf-probe get IMAGE PATH --out FILE [--profile P]\n"
               "       udf-probe rm IMAGE PATH [--profile P]\n"
               "       udf-probe rename IMAGE PATH NEWNAME [--profile P]\n"
               "       udf-probe stream LOCALDIR --out FILE\n"
               "       udf-probe mkfixture IMAGE --kind sparable --blocks N --rev 0x0201 --packet 16\n"
               "       udf-probe mkfixture IMAGE --kind vat --blocks N --rev 0x0200|0x0201\n"
               "       udf-probe mkfixture IMAGE --kind metadata --blocks N --rev 0x0250|0x0260 [--duplicate] [--pow]\n"
               "       udf-probe mount IMAGE [--profile P] [--status S] [--ro]\n"
               "       udf-probe fixup IMAGE --flags N [--profile P] [--status S]\n"
               "       udf-probe wofs-format IMAGE --sim dvd-r|dvd+r --format 17|20 [--name N]\n"
               "       (--sim bd-re|dvd-r|dvd+r with put, ls, get, rm, rename, mount, fixup)\n");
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
  bool pseudoOverwrite = false;  // access type 0, no space bitmap
  bool writeOnce = false;        // access type 2, no space bitmap
  std::wstring label;
  std::string labelText;
};

// mkfixture --access N: the partition descriptor's access type instead of the kind's.
unsigned g_access = 0xFFFFFFFFu;

void write_sequence(Image& image, const Layout& l, unsigned at, const udf_timestamp& now) {
  unsigned vds = 0;
  udf_set_primary_volume_desc(image.at<udf_primary_volume_descriptor>(at), vds++, kSerial, l.label, l.labelText, now, at,
                              l.rev);
  udf_set_impl_use_volume_desc(image.at<udf_implementation_use_volume_descriptor>(at + 1), vds++, kSerial, l.label,
                               at + 1, l.rev);
  udf_short_ad none{}, bitmap{};
  if (!l.pseudoOverwrite && !l.writeOnce) {
    bitmap.extent_length.set(l.bitmapBytes);
    bitmap.extent_position.set(0);
  }
  const ODFS_FILESYSTEM_ACCESS_TYPE access = g_access != 0xFFFFFFFFu ? g_access
                                             : l.pseudoOverwrite      ? ODFS_ACCESS_TYPE_PSEUDO_OVERWRITABLE
                                             : l.writeOnce            ? ODFS_ACCESS_TYPE_WRITE_ONCE
                                                                      : ODFS_ACCESS_TYPE_OVERWRITABLE;
  udf_set_partition_desc(image.at<udf_partition_descriptor>(at + 2), vds++, kSerial, 0, l.start, l.length, access, none,
                         bitmap, at + 2, l.rev);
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

// The layout of a fixture: the partition from the first packet after 256 up to the reserve
// sequence, its space bitmap first. Empty, or why the size does not do.
std::string lay_out(Layout& l, unsigned blocks, unsigned short rev, const std::string& label, unsigned packet,
                    unsigned extra) {
  l = Layout{};
  l.rev = rev;
  l.blocks = blocks;
  l.packet = packet;
  l.label = wide(label);
  l.labelText = label;
  l.start = (257 + packet - 1) / packet * packet;
  const unsigned least = l.start + kReserveFromEnd + packet + extra;
  if (blocks % packet || blocks < least)
    return "--blocks must be a multiple of the packet, at least " + std::to_string(least);
  l.length = blocks - kReserveFromEnd - l.start;
  l.bitmapBytes = sizeof(udf_space_bitmap_descriptor) + (l.length + 7) / 8;
  l.bitmapBlocks = (l.bitmapBytes + kSector - 1) / kSector;
  return std::string();
}

// Writes the image through a new medium of the profile; empty, or why not.
std::string write_image(const std::string& path, const Image& image, unsigned blocks, unsigned packet,
                        ODFS_MEDIUM_TYPE profile) {
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<FileMedium> medium(new FileMedium(path, true, profile, err));
  if (err != ODFS_SUCCESS) return "cannot open " + path;
  medium->SetPacketLength(packet);
  medium->SetSizes(blocks, blocks);
  CMediumAccess access(medium);
  err = access.Write(0, image.data().data(), blocks, ODFS_ACCESS_NORMAL, 0);
  if (err != ODFS_SUCCESS) return "writing the image failed: " + ODFS::FormatText("0x%08X", err);
  return std::string();
}

// The sparable kind: two copies of the sparing table at 96 and 128, six spare packets of 16
// from 160 (all available), the map in place of the type 1 map.
constexpr unsigned kSparingCopies[] = {96, 128}, kSpareArea = 160, kSpares = 6;

// The maps area of the logical volume descriptor of the sequence at `at`, cleared.
unsigned char* clear_maps(Image& image, unsigned at) {
  unsigned char* maps = image.bytes(at + 3) + sizeof(udf_logical_volume_descriptor);
  std::memset(maps, 0, kSector - sizeof(udf_logical_volume_descriptor));
  return maps;
}

// Re-tags that descriptor for the maps now in place, the file set descriptor at block 0 of
// partition `fsdReference` (or, for reference 0, behind the space bitmap).
void finish_lvd(Image& image, const Layout& l, unsigned at, unsigned short fsdReference, unsigned mapTableLength,
                unsigned mapCount) {
  Extent fsd;
  fsd.m_location.m_uLBNumber = fsdReference ? 0 : l.bitmapBlocks;
  fsd.m_location.m_wPRefNum = fsdReference;
  fsd.m_uLength = kSector;
  fsd.m_uBlocks = 1;
  RawExtent integrity;
  integrity.m_uLocation = kIntegrity;
  integrity.m_uLength = kSequenceSectors * kSector;
  udf_set_logical_volume_desc(image.at<udf_logical_volume_descriptor>(at + 3), 3, kSerial, l.label, fsd, integrity, 0,
                              mapTableLength, mapCount, at + 3, l.rev);
}

void write_sparing(Image& image, const Layout& l, unsigned at) {
  unsigned char* maps = clear_maps(image, at);
  ODFS::CMyArray<unsigned int> copies(2);
  copies[0] = kSparingCopies[0];
  copies[1] = kSparingCopies[1];
  udf_set_sparable_partition_map(*reinterpret_cast<udf_sparable_partition_map*>(maps), 0, 56 + 8 * kSpares, copies,
                                 16, l.rev);
  finish_lvd(image, l, at, 0, 64, 1);
}

// The VAT kind: a type 1 and a virtual map; the file set descriptor and the root in virtual
// blocks 0 to 2; the VAT's file entry in the last sector; the partition to the disc's end,
// the reserve sequence at 48 and the one anchor at 256.
void write_virtual_maps(Image& image, const Layout& l, unsigned at) {
  unsigned char* maps = clear_maps(image, at);
  udf_set_type1_partition_map(*reinterpret_cast<udf_type1_partition_map*>(maps), 0);
  udf_set_virtual_partition_map(*reinterpret_cast<udf_type2_partition_map*>(maps + 6), 0, l.rev);
  finish_lvd(image, l, at, 1, 6 + 64, 2);
}

int mkfixture(const std::string& path, unsigned blocks, unsigned short rev, const std::string& label, unsigned packet,
              bool sparable, bool vat = false) {
  Layout l;
  const std::string bad = lay_out(l, blocks, rev, label, packet, 0);
  if (!bad.empty()) return fail(bad);
  if (sparable && (packet != 16 || rev < 0x0150)) return fail("a sparable fixture has 16-sector packets and UDF 2.01");
  if (vat && rev < 0x0150) return fail("a VAT fixture is UDF 2.00 or later");
  unsigned reserve = blocks - kReserveFromEnd;
  if (vat) {
    reserve = 48;
    l.writeOnce = true;
    l.length = blocks - l.start;
    l.bitmapBytes = sizeof(udf_space_bitmap_descriptor) + (l.length + 7) / 8;
    l.bitmapBlocks = (l.bitmapBytes + kSector - 1) / kSector;
  }
  const unsigned fsd = l.bitmapBlocks, rootFE = fsd + 1, rootDir = fsd + 2, used = rootDir + 1;
  const unsigned freeBlocks = l.length - used;

  Image image(blocks);
  const udf_timestamp now = udfts_nowtime();
  write_vrs(image, rev);
  write_sequence(image, l, kMainVDS, now);
  write_sequence(image, l, reserve, now);
  if (sparable) {
    write_sparing(image, l, kMainVDS);
    write_sparing(image, l, reserve);
    for (unsigned copy = 0; copy < 2; ++copy) {
      const unsigned at = kSparingCopies[copy];
      unsigned char* t = image.bytes(at);
      for (unsigned e = 0; e < kSpares; ++e) {
        udf_put32(t + 56 + 8 * e, 0xFFFFFFFFu);
        udf_put32(t + 60 + 8 * e, kSpareArea + 16 * e);
      }
      udf_set_sparing_table(image.at<udf_sparing_table>(at), kSerial, kSpares, copy, at, rev);
    }
  }
  unsigned freeTable[] = {freeBlocks}, sizeTable[] = {l.length};
  udf_set_logical_volume_int_desc(image.at<udf_logical_volume_integrity_descriptor>(kIntegrity), kSerial, 1, now, 16,
                                  1, freeTable, sizeTable, 0, 1, kIntegrity, rev);
  write_anchor(image, 256, reserve, rev);
  if (!vat) write_anchor(image, blocks - 1, reserve, rev);
  if (vat) {
    write_virtual_maps(image, l, kMainVDS);
    write_virtual_maps(image, l, reserve);
  }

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
  if (vat) {
    // The same three in virtual blocks 0, 1 and 2, and the table that maps them.
    Extent virtualRoot = rootIcb;
    virtualRoot.m_location.m_uLBNumber = 1;
    virtualRoot.m_location.m_wPRefNum = 1;
    udf_set_file_set_desc(image.at<udf_file_set_descriptor>(l.start + fsd), kSerial, l.label, l.label, now,
                          virtualRoot, noStreams, 0, 0, rev);
    const unsigned vfid = udf_set_file_id_desc(image.at<udf_file_id_descriptor>(l.start + rootDir), kSerial,
                                               std::string(), UDF_FID_DIRECTORY | UDF_FID_PARENT, virtualRoot, 0, 0, 2,
                                               rev);
    dirData.extent_length.set(vfid);
    dirData.extent_position.set(2);
    udf_set_file_entry(image.at<udf_file_entry>(l.start + rootFE), kSerial, UDF_FILETYPE_DIRECTORY,
                       UDF_ICBFLAG_SHORT_AD, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x1CA5, 1, vfid, now, now, now, now, 0, 0,
                       nullptr, reinterpret_cast<const unsigned char*>(&dirData), sizeof dirData, 1, rev);
    std::vector<unsigned char> table(sizeof(udf_vat) + 3 * 4, 0);
    udf_set_vat(*reinterpret_cast<udf_vat*>(table.data()), 0, l.label, 0xFFFFFFFFu, 0, 1, rev, rev, rev);
    for (unsigned i = 0; i < 3; ++i) udf_put32(table.data() + sizeof(udf_vat) + 4 * i, fsd + i);
    udf_set_vat_icb(image.at<udf_file_entry>(blocks - 1), true, now, 16, table.size(), table.data(),
                    static_cast<unsigned>(table.size()), blocks - 1 - l.start, rev);
  }

  const std::string why = write_image(path, image, blocks, packet, profile_of(packet));
  if (!why.empty()) return fail(why);
  emit(Dictionary{{"fixture", path},
                  {"rev", static_cast<unsigned>(rev)},
                  {"blocks", blocks},
                  {"partition_start", l.start},
                  {"partition_blocks", l.length},
                  {"free_blocks", freeBlocks}});
  return 0;
}

// ---- mkfixture --kind metadata

// A UDF 2.50 / 2.60 volume of a BD-RE with a metadata partition: a type 1 map and a metadata
// map; in the physical partition its space bitmap, the entries of the metadata file, the
// mirror and the bitmap file, the metadata bitmap's data and the metadata file's 64 blocks
// (with --duplicate the mirror has 64 blocks of its own, else its entry shares the metadata
// file's); in the metadata partition the file set descriptor, the root's entry and its data.
int mkfixture_metadata(const std::string& path, unsigned blocks, unsigned short rev, const std::string& label,
                       bool duplicate, bool pseudoOverwrite) {
  constexpr unsigned packet = 32, kMF = 32, kMM = 33, kMB = 34, kMBData = 35, kMData = 64, kMBlocks = 64;
  Layout l;
  const std::string bad = lay_out(l, blocks, rev, label, packet, 256);
  if (!bad.empty()) return fail(bad);
  l.pseudoOverwrite = pseudoOverwrite;
  const unsigned reserve = blocks - kReserveFromEnd;
  if (l.bitmapBlocks > kMF) return fail("--blocks too large for the fixture's layout");
  const unsigned mirrorData = duplicate ? kMData + kMBlocks : kMData;
  const unsigned usedEnd = duplicate ? kMData + 2 * kMBlocks : kMData + kMBlocks;

  Image image(blocks);
  const udf_timestamp now = udfts_nowtime();
  write_vrs(image, rev);
  // The sequences: as the plain fixture's, with the two maps.
  for (unsigned at : {kMainVDS, reserve}) {
    write_sequence(image, l, at, now);
    unsigned char* maps = clear_maps(image, at);
    udf_set_type1_partition_map(*reinterpret_cast<udf_type1_partition_map*>(maps), 0);
    udf_set_metadata_partition_map(*reinterpret_cast<udf_metadata_partition_map*>(maps + 6), 0, kMF, kMM, kMB, 32, 1,
                                   duplicate ? 1 : 0, rev);
    finish_lvd(image, l, at, 1, 6 + 64, 2);
  }
  const unsigned physicalFree = l.length - usedEnd + (kMF - l.bitmapBlocks) + (kMData - kMBData - 1);
  const unsigned metadataFree = kMBlocks - 3;
  unsigned freeTable[] = {physicalFree, metadataFree}, sizeTable[] = {l.length, kMBlocks};
  udf_set_logical_volume_int_desc(image.at<udf_logical_volume_integrity_descriptor>(kIntegrity), kSerial, 1, now, 16,
                                  2, freeTable, sizeTable, 0, 1, kIntegrity, rev);
  write_anchor(image, 256, reserve, rev);
  write_anchor(image, blocks - 1, reserve, rev);

  // Physical space bitmap: used are the bitmap, the three entries and the bitmap's data, and
  // the metadata (and mirror) data.
  unsigned char* bits = image.bytes(l.start) + sizeof(udf_space_bitmap_descriptor);
  for (unsigned b = 0; b < l.length; ++b) {
    const bool used = b < l.bitmapBlocks || (b >= kMF && b <= kMBData) || (b >= kMData && b < usedEnd);
    if (!used) bits[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
  }
  udf_set_space_bitmap_desc(image.at<udf_space_bitmap_descriptor>(l.start), kSerial, l.length, (l.length + 7) / 8, 0,
                            rev);
  // The metadata files' entries.
  auto metadata_entry = [&](unsigned at, UDF_FILETYPE type, unsigned dataAt, unsigned long long bytes) {
    udf_short_ad ad;
    ad.extent_length.set(static_cast<uint32_t>(bytes));
    ad.extent_position.set(dataAt);
    udf_set_ex_file_entry(image.at<udf_extended_file_entry>(l.start + at), kSerial, type, UDF_ICBFLAG_SHORT_AD, 0xFFFFFFFFu,
                          0xFFFFFFFFu, 0, 1, bytes, bytes, now, now, now, now, 0, 0, nullptr,
                          reinterpret_cast<const unsigned char*>(&ad), sizeof ad, at, rev);
  };
  metadata_entry(kMF, UDF_FILETYPE_METADATA, kMData, kMBlocks * kSector);
  metadata_entry(kMM, UDF_FILETYPE_METADATA_MIRROR, mirrorData, kMBlocks * kSector);
  const unsigned mbBytes = sizeof(udf_space_bitmap_descriptor) + kMBlocks / 8;
  metadata_entry(kMB, UDF_FILETYPE_METADATA_BITMAP, kMBData, mbBytes);
  unsigned char* mbits = image.bytes(l.start + kMBData) + sizeof(udf_space_bitmap_descriptor);
  for (unsigned b = 3; b < kMBlocks; ++b) mbits[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
  udf_set_space_bitmap_desc(image.at<udf_space_bitmap_descriptor>(l.start + kMBData), kSerial, kMBlocks, kMBlocks / 8, 0,
                            rev);
  // The metadata partition's blocks: FSD 0, root entry 1, root data 2 (in both copies).
  for (unsigned copy : {kMData, mirrorData}) {
    const unsigned base = l.start + copy;
    Extent rootIcb;
    rootIcb.m_location.m_uLBNumber = 1;
    rootIcb.m_location.m_wPRefNum = 1;
    rootIcb.m_uLength = kSector;
    rootIcb.m_uBlocks = 1;
    Extent noStreams;
    udf_set_file_set_desc(image.at<udf_file_set_descriptor>(base), kSerial, l.label, l.label, now, rootIcb, noStreams, 0,
                          0, rev);
    const unsigned fidLength = udf_set_file_id_desc(image.at<udf_file_id_descriptor>(base + 2), kSerial, std::string(),
                                                    UDF_FID_DIRECTORY | UDF_FID_PARENT, rootIcb, 0, 0, 2, rev);
    udf_short_ad dirData;
    dirData.extent_length.set(fidLength);
    dirData.extent_position.set(2);
    udf_set_ex_file_entry(image.at<udf_extended_file_entry>(base + 1), kSerial, UDF_FILETYPE_DIRECTORY,
                          UDF_ICBFLAG_SHORT_AD, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x1CA5, 1, fidLength, fidLength, now, now, now,
                          now, 0, 0, nullptr, reinterpret_cast<const unsigned char*>(&dirData), sizeof dirData, 1, rev);
  }
  const std::string why = write_image(path, image, blocks, packet, ODFS_MEDIUM_TYPE_BD_RE);
  if (!why.empty()) return fail(why);
  emit(Dictionary{{"fixture", path},
                  {"kind", "metadata"},
                  {"pseudo_overwrite", pseudoOverwrite},
                  {"rev", static_cast<unsigned>(rev)},
                  {"blocks", blocks},
                  {"partition_start", l.start},
                  {"partition_blocks", l.length},
                  {"metadata_file", kMF},
                  {"metadata_mirror", kMM},
                  {"metadata_bitmap", kMB},
                  {"duplicate", duplicate},
                  {"free_blocks", physicalFree}});
  return 0;
}

// ---- mount, through the logical volume

// The image as the profile's medium (and status), mounted by CLogicalVolumeImpl; with
// --sim bd-re, the disc of a simulated BD-RE drive backed by the image instead, reached through
// the drive object and the medium's file system.
struct VolumeMount {
  CAutoRefPtr<FileMedium> medium;
  CAutoRefPtr<IMMDrive> drive;
  CAutoRefPtr<IMedium> disc;
  CAutoRefPtr<IFileSystem> volume;
  bool driveModule = false;
  ~VolumeMount() {
    volume = nullptr;
    disc = nullptr;
    drive = nullptr;
    if (driveModule) {
      SetMediumFileSystemPeers(nullptr);
      DevCtrl::TerminateDriveModule();
    }
  }
};

// The kind of simulated drive the probe runs on (--sim), empty for the image as a test medium.
std::string g_sim;

// The simulated drive's object and its disc.
std::string open_simulated(const std::string& path, bool readOnly, VolumeMount& m) {
  // A formatted BD-RE whose user area is the image as it stands.
  const std::string state = path + ".state";
  if (g_sim == "bd-re" && ::access(state.c_str(), F_OK) != 0) {
    const unsigned sectors = udf_testing::ImageSectors(path);
    if (!sectors) return "cannot open " + path;
    std::ofstream(state) << "{\"drive\":{},\"disc\":{\"kind\":\"bd-re\",\"formatted\":true,\"format_type\":0,"
                            "\"formatted_blocks\":"
                         << sectors << "}}";
  }
  setenv("QUARN_SIM_DRIVES", (g_sim + ":" + path).c_str(), 1);
  setenv("QUARN_SIM_DRIVES_ONLY", "1", 1);
  if (!DevCtrl::InitializeDriveModule()) return "no drive list";
  m.driveModule = true;
  const std::optional<std::string> guid = DevCtrl::GetDeviceGuidData(0);
  if (!guid) return "no simulated drive";
  IMMDrive* d = nullptr;
  ODFS_ERROR err = IMMDrive::CreateInstance(DevCtrl::GuidString(*guid).c_str(), &d);
  if (err != ODFS_SUCCESS) return ODFS::FormatText("the drive object cannot be made: 0x%08X", err);
  m.drive.Attach(d);
  IMedium* disc = nullptr;
  err = d->GetMedium(readOnly ? 1 : 0, &disc);
  if (err != ODFS_SUCCESS) return ODFS::FormatText("the drive has no medium: 0x%08X", err);
  m.disc.Attach(disc);
  return std::string();
}

std::string mount_simulated(const std::string& path, bool readOnly, VolumeMount& m) {
  const std::string why = open_simulated(path, readOnly, m);
  if (!why.empty()) return why;
  InstallLogicalVolume();
  IFileSystem* fs = nullptr;
  ODFS_ERROR err = m.disc->GetFileSystem(readOnly ? 1 : 0, &fs);
  if (err != ODFS_SUCCESS) return ODFS::FormatText("the volume cannot be mounted: 0x%08X", err);
  m.volume.Attach(fs);
  return std::string();
}

std::string mount_volume(const std::string& path, unsigned profile, int status, bool readOnly, VolumeMount& m,
                         unsigned defects = 0) {
  if (!g_sim.empty()) return mount_simulated(path, readOnly, m);
  ODFS_ERROR err = ODFS_SUCCESS;
  m.medium = new FileMedium(path, false, static_cast<ODFS_MEDIUM_TYPE>(profile), err);
  if (err != ODFS_SUCCESS) return "cannot open " + path;
  if (status >= 0) m.medium->SetStatus(static_cast<ODFS_MEDIUM_STATUS>(status));
  CLogicalVolumeImpl* v = CLogicalVolumeImpl::CreateLogicalVolume(m.medium, m.medium, readOnly ? 1 : 0, err);
  if (!v) return ODFS::FormatText("the volume cannot be mounted: 0x%08X", err);
  m.volume = v;
  // Defects from the first data packet behind the volume's structures on.
  if (defects) {
    ODFS_FILESYSTEM_VOLUME_METADATA md{};
    v->GetUDFVolumeMetadata(&md);
    m.medium->InjectDefects(defects, md.uPartitionStart);
  }
  return std::string();
}

std::string utf8_of(const wchar_t* w) {
  std::string out;
  for (; *w; ++w) quarn::text::append_utf8(out, static_cast<uint32_t>(*w));
  return out;
}

int mount_mode(const std::string& path, unsigned profile, int status, bool readOnly) {
  VolumeMount m;
  const std::string why = mount_volume(path, profile, status, readOnly, m);
  if (!why.empty()) return fail(why);
  ODFS_FILESYSTEM_VOLUME_INFO i{};
  ODFS_ERROR err = m.volume->GetVolumeInfo(&i);
  if (err != ODFS_SUCCESS) return fail(ODFS::FormatText("GetVolumeInfo: 0x%08X", err));
  emit(Dictionary{{"volume", Dictionary{{"format_type", i.uFormatType},
                                        {"udf_revision", static_cast<unsigned>(i.wUDFRevision)},
                                        {"access_type", i.uAccessType},
                                        {"layout_flags", static_cast<unsigned>(i.byLayoutFlags)},
                                        {"wofs_flags", static_cast<unsigned>(i.byWOFSFlags)},
                                        {"total_blocks", i.uTotalBlocks},
                                        {"free_blocks", i.uFreeBlocks},
                                        {"maximum_blocks", i.uMaximumBlocks},
                                        {"files", i.uFileCount},
                                        {"dirs", i.uDirCount},
                                        {"volume_set_id", std::string(i.szVolumeSetID)},
                                        {"implementation_id", std::string(i.szImplementationID)},
                                        {"volume_name", utf8_of(i.wszVolumeName)}}}});
  ODFS_FILESYSTEM_VOLUME_METADATA md{};
  err = m.volume->GetUDFVolumeMetadata(&md);
  if (err != ODFS_SUCCESS) return fail(ODFS::FormatText("GetUDFVolumeMetadata: 0x%08X", err));
  emit(Dictionary{{"metadata", Dictionary{{"main_vds", md.uMainVDSLocation},
                                          {"reserve_vds", md.uReserveVDSLocation},
                                          {"vds_length", md.uVDSLength},
                                          {"lvis", md.uLVISLocation},
                                          {"lvis_length", md.uLVISLength},
                                          {"partition_start", md.uPartitionStart},
                                          {"us_bitmap_lbn", md.uUSBitmapLBN},
                                          {"us_bitmap_length", md.uUSBitmapLength},
                                          {"fsd_lbn", md.uFSDLBN},
                                          {"root_lbn", md.uRootDirLBN}}}});
  if (auto* w = dynamic_cast<CWriteOnceLogicalVolume*>(m.volume.get())) {
    const LV_WOFS_VOLUME_INFO& x = w->GetWOFSInfo();
    const WOFS_FOUND_DESCRIPTOR& f = w->GetFoundDescriptor();
    emit(Dictionary{{"wofs", Dictionary{{"partition_start", x.uPartitionStart},
                                        {"partition_length", x.uPartitionLength},
                                        {"metadata_file_icb", x.uMetadataFileICB},
                                        {"bitmap_file_icb", x.uBitmapFileICB},
                                        {"file_set_descriptor", x.uFileSetDescriptor},
                                        {"integrity_descriptor", x.uIntegrityDescriptor},
                                        {"udf_revision", static_cast<unsigned>(x.wUDFRevision)},
                                        {"access_type", x.uAccessType},
                                        {"volume_name", LFA_ToUTF8(x.wszVolumeName)},
                                        {"descriptor_lba", f.uLBA},
                                        {"found_by", f.eFoundBy == WOFS_FOUND_BY_SCAN ? "scan" : "last"},
                                        {"lost_sectors", f.uLostSectors}}}});
  }
  auto* logical = dynamic_cast<CLogicalVolume*>(m.volume.get());
  if (logical && logical->GetSparingTable() && m.medium) {
    // Each table copy as it lies on the disc: its relocated entries.
    CSparingTable* t = logical->GetSparingTable();
    Array relocated;
    for (unsigned c = 0; c < t->GetTableCount(); ++c) {
      const unsigned at = t->GetLocations()[c];
      std::vector<unsigned char> s(static_cast<size_t>(t->GetPacketLength()) * kSector);
      unsigned count = 0;
      if (m.medium->ReadPacket(at - at % m.medium->GetPacketLength(), s.data(), ODFS_ACCESS_DIRECT) == ODFS_SUCCESS) {
        const unsigned char* table = s.data() + static_cast<size_t>(at % m.medium->GetPacketLength()) * kSector;
        const unsigned n = std::min<unsigned>(udf_get16(table + 48), (static_cast<unsigned>(s.size()) - 56) / 8);
        for (unsigned e = 0; e < n; ++e)
          if (udf_get32(table + 56 + 8 * e) <= 0xFFFFFFEFu) ++count;
      }
      relocated.push_back(count);
    }
    emit(Dictionary{{"sparing", Dictionary{{"copies", t->GetTableCount()},
                                           {"entries", t->GetEntries().GetSize()},
                                           {"relocated", relocated}}}});
  }
  return 0;
}

int fixup_mode(const std::string& path, unsigned profile, int status, unsigned flags) {
  VolumeMount m;
  const std::string why = mount_volume(path, profile, status, false, m);
  if (!why.empty()) return fail(why);
  struct Lines : IProgressListener {
    static void line(ODFS_MEDIUM_TASK task, const quarn::Value& percent) {
      emit(Dictionary{{"progress", Dictionary{{"task", task}, {"percent", percent}}}});
    }
    unsigned char OnStarted(ODFS_MEDIUM_TASK task, unsigned char) override {
      line(task, quarn::Value("started"));
      return 1;
    }
    unsigned char OnProgressed(ODFS_MEDIUM_TASK task, unsigned percent, unsigned char) override {
      line(task, quarn::Value(percent));
      return 1;
    }
    void OnFinished(ODFS_MEDIUM_TASK task, ODFS_ERROR) override { line(task, quarn::Value("finished")); }
  } lines;
  const ODFS_ERROR err = m.volume->FixupVolume(flags, &lines);
  ODFS_FILESYSTEM_VOLUME_METADATA md{};
  m.volume->GetUDFVolumeMetadata(&md);
  auto* w = dynamic_cast<CWriteOnceLogicalVolume*>(m.volume.get());
  emit(Dictionary{{"fixup", Dictionary{{"result", ODFS::FormatText("0x%08X", err)},
                                       {"flags", flags},
                                       {"integrity_lba", md.uLVISLocation},
                                       {"wofs_lba", w ? w->GetFoundDescriptor().uLBA : 0xFFFFFFFFu}}}});
  return err == ODFS_SUCCESS ? 0 : 1;
}

// The blank disc of the simulated drive, laid out in the write-once layout and burnt.
int wofs_format(const std::string& path, unsigned format, const std::string& name) {
  if (g_sim != "dvd-r" && g_sim != "dvd+r") return usage();
  VolumeMount m;
  const std::string why = open_simulated(path, false, m);
  if (!why.empty()) return fail(why);
  ODFS_MEDIUM_INFO mi{};
  ODFS_ERROR err = m.disc->GetMediumInfo(&mi);
  if (err != ODFS_SUCCESS) return fail(ODFS::FormatText("GetMediumInfo: 0x%08X", err));
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  v.uFormatType = format;
  v.uAccessType = format == 17 ? 2 : 0;
  v.byWOFSFlags = 1;
  const std::wstring wname = LFA_FromUTF8(name);
  for (size_t i = 0; i < wname.size() && i < 127; ++i) v.wszVolumeName[i] = wname[i];
  IImageFormatter* made = nullptr;
  err = IImageFormatter::CreateInstance(&mi, 0, 255, &v, &made);
  if (err != ODFS_SUCCESS) return fail(ODFS::FormatText("the formatter refuses: 0x%08X", err));
  CAutoRefPtr<IImageFormatter> formatter;
  formatter.Attach(made);
  IImageStream* rawStream = nullptr;
  err = formatter->FixupImage(IMAGE_FIXUP_SMALL_MINIMUM, &rawStream);
  if (err != ODFS_SUCCESS) return fail(ODFS::FormatText("FixupImage: 0x%08X", err));
  CAutoRefPtr<IImageStream> stream;
  stream.Attach(rawStream);
  IMediumBurning* rawBurning = nullptr;
  err = m.disc->GetMediumBurning(&rawBurning);
  if (err != ODFS_SUCCESS) return fail(ODFS::FormatText("GetMediumBurning: 0x%08X", err));
  CAutoRefPtr<IMediumBurning> burning;
  burning.Attach(rawBurning);
  ODFS_MEDIUM_BURNING_PARAMS params{};
  // Incremental: the formatter's tracks as they are, the last one left open for appending.
  params.eFormatType = ODFS_MEDIUM_FORMAT_INCREMENTAL;
  err = burning->Burn(stream, &params, nullptr);
  if (err != ODFS_SUCCESS) return fail(ODFS::FormatText("Burn: 0x%08X", err));
  Array tracks;
  for (unsigned t = 1; t <= stream->GetTrackCount(); ++t) {
    ODFS_MEDIUM_TRACK_INFO ti{};
    if (stream->GetTrackInfo(t, &ti) != ODFS_SUCCESS) continue;
    tracks.push_back(Dictionary{{"start", ti.uStartLBA}, {"size", ti.uTrackSize}});
  }
  emit(Dictionary{{"wofs_format", Dictionary{{"format", format},
                                             {"image_size", stream->GetImageSize()},
                                             {"tracks", tracks}}}});
  return 0;
}

// ---- descriptors

struct Walk {
  FileMedium* medium;
  unsigned sectors;
  bool invalid = false;
  bool quiet = false;  // judge descriptors without printing them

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
    if (quiet) return valid;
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

// ---- write-file, read-file

// The volume as a writer mounts it: the medium of the image taken for a profile, the volume
// integrity and the partition (with its allocator and space bitmap) of the first partition
// descriptor, the file set descriptor's place.
struct Mounted {
  CAutoRefPtr<FileMedium> medium;
  CAutoRefPtr<CVolumeIntegrity> integrity;
  CAutoRefPtr<CPartition> partition;
  LV_PARTITION_INFO partitionInfo;
  LV_LOGICAL_VOLUME_INFO volumeInfo;
  unsigned short rev = 0;
};

// An empty string, or why the volume cannot be mounted.
std::string mount(const std::string& path, unsigned profile, bool readOnly, Mounted& m) {
  ODFS_ERROR err = ODFS_SUCCESS;
  m.medium = new FileMedium(path, false, static_cast<ODFS_MEDIUM_TYPE>(profile), err);
  if (err != ODFS_SUCCESS) return "cannot open " + path;
  if (readOnly) m.medium->SetReadOnly(true);
  const unsigned n = udf_testing::ImageSectors(path);
  Walk w{m.medium.get(), n};
  w.quiet = true;
  std::vector<unsigned char> s(kSector);
  bool anchor = false;
  for (unsigned lba : {256u, n - 256, n - 1}) {
    if (lba < n && w.read(lba, s.data()) && w.report(lba, s.data(), lba) && udf_get16(s.data()) == UDF_TAG_AVDP) {
      anchor = true;
      break;
    }
  }
  if (!anchor) return "no anchor volume descriptor pointer";
  const auto& avdp = *reinterpret_cast<const udf_anchor_volume_descriptor_pointer*>(s.data());
  const udf_extent_ad mainVDS = avdp.main_volume_descriptor_sequence_extent;
  Volume v;
  walk_sequence(w, v, mainVDS.extent_location.get(), mainVDS.extent_length.get());
  if (!v.havePD || !v.haveLVD) return "no partition or logical volume descriptor";
  const auto& pd = *reinterpret_cast<const udf_partition_descriptor*>(v.pd.data());
  const auto& lvd = *reinterpret_cast<const udf_logical_volume_descriptor*>(v.lvd.data());
  RawExtent sequence;
  sequence.m_uLocation = lvd.integrity_sequence_extent.extent_location.get();
  sequence.m_uLength = lvd.integrity_sequence_extent.extent_length.get();
  m.integrity = new CVolumeIntegrity(m.medium, sequence, pd.access_type.get(), v.lvdSerial, err);
  if (err != ODFS_SUCCESS) return ODFS::FormatText("the integrity sequence cannot be read: 0x%08X", err);
  m.rev = m.integrity->GetUDFRevision();

  LV_PARTITION_INFO& info = m.partitionInfo;
  info.eAccessType = pd.access_type.get();
  info.wPartitionNumber = pd.partition_number.get();
  info.uStart = pd.partition_starting_location.get();
  info.uLength = pd.partition_length.get();
  const udf_short_ad& bitmapAd = pd.partition_header.unallocated_space_bitmap;
  info.usBitmapExtent.m_location.m_uLBNumber = bitmapAd.extent_position.get();
  info.usBitmapExtent.m_uLength = bitmapAd.extent_length.get() & 0x3FFFFFFFu;
  info.usBitmapExtent.m_uBlocks = (info.usBitmapExtent.m_uLength + kSector - 1) / kSector;
  m.volumeInfo.wUDFRevision = m.rev;
  m.volumeInfo.fileSetDescriptor.m_location.m_uLBNumber = lvd.logical_volume_contents_use.logical_block_number.get();
  m.volumeInfo.fileSetDescriptor.m_location.m_wPRefNum =
      lvd.logical_volume_contents_use.partition_reference_number.get();
  m.volumeInfo.fileSetDescriptor.m_uLength = kSector;
  m.volumeInfo.fileSetDescriptor.m_uBlocks = 1;
  m.partition = new CPartition(m.medium, m.medium, m.integrity, n, readOnly ? 1 : 0, info, m.volumeInfo, err);
  if (err != ODFS_SUCCESS) return ODFS::FormatText("the partition cannot be built: 0x%08X", err);
  return std::string();
}

ODFS_ERROR read_block(IPartitionAccess* partition, uint32_t lbn, unsigned char* out) {
  unsigned n = 0;
  return partition->ReadFromRegion(out, kSector, &n, make_region(lbn, partition->GetPartitionReferenceNumber(), kSector, 1), 0,
                                   ODFS_ACCESS_NORMAL);
}

ODFS_ERROR write_block(IPartitionAccess* partition, uint32_t lbn, const unsigned char* data) {
  unsigned n = 0;
  ODFS::CMyList<CRegion> defects;
  return partition->WriteToRegion(data, kSector, &n, make_region(lbn, partition->GetPartitionReferenceNumber(), kSector, 1), 0,
                                  ODFS_ACCESS_NORMAL, 0, defects);
}

// One block of the partition for an ICB or a continuation block, as ICBs take them; its region
// joins `held`.
ODFS_ERROR take_icb_block(IAllocator* allocator, uint32_t& lbn, std::vector<ODFS::CMyList<CRegion>>& held) {
  ODFS::CMyList<CRegion> r;
  const ODFS_ERROR err = allocator->Allocate(ALLOCATE_ANY_POSITION, kSector, r, ICB_ALLOCATE_FLAGS_ICB_BLOCK);
  if (err != ODFS_SUCCESS) return err;
  lbn = r.GetAt(r.GetHeadPosition()).m_address.m_uLBNumber;
  held.push_back(r);
  return ODFS_SUCCESS;
}

// The entry's extents, its data or its allocation descriptors read (continuation blocks too).
CExtents* open_extents(Mounted& m, CFileEntry* entry, uint32_t lbn, unsigned allocateFlags, EXTENT_TYPE growth,
                       ODFS_ERROR& err) {
  ODFS::CMyArray<unsigned char> data;
  EXTENT_TYPE type = EXTENT_TYPE_SHORT;
  err = entry->GetExtentData(data, type);
  if (err != ODFS_SUCCESS) return nullptr;
  LBAddress at;
  at.m_uLBNumber = lbn;
  at.m_wPRefNum = m.partition->GetPartitionReferenceNumber();
  CExtents* e = new CExtents(nullptr, m.partition, m.partition, m.integrity, ODFS_ACCESS_NORMAL, at, type,
                             type == EXTENT_TYPE_EMBEDDED ? growth : type, data.GetData(), data.GetSize(),
                             entry->GetInformationLength(), kSector - entry->GetExtentOffset(), allocateFlags,
                             ICBMPAWriteParam(entry->GetFileType()), err);
  if (err != ODFS_SUCCESS) {
    e->Release();
    return nullptr;
  }
  return e;
}

unsigned extent_count(CExtents* e) {
  if (e->GetExtentType() == EXTENT_TYPE_EMBEDDED) return 0;
  ODFS::CMyList<Extent> extents;
  CExtents::RegionsToExtents(extents, e->GetRegionList(), 1);
  return extents.GetCount();
}

// The descriptors of the extents laid for the ICB at icbAddresses' head and the continuation
// blocks behind it: the bytes for the entry (its L_AD) and the continuation blocks.
ODFS_ERROR dump_descriptors(CExtents* e, unsigned capacity, const ODFS::CMyList<LBAddress>& icbAddresses,
                            std::vector<unsigned char>& inEntry, std::vector<unsigned char>& blocks) {
  const unsigned continuations = icbAddresses.GetCount() - 1;
  std::vector<unsigned char> buffer(capacity + continuations * kSector);
  const ODFS_ERROR err = e->DumpExtents(buffer.data(), static_cast<unsigned>(buffer.size()), icbAddresses);
  if (err != ODFS_SUCCESS) return err;
  unsigned lad = e->GetRequiredExtentSize();
  if (e->GetExtentType() != EXTENT_TYPE_EMBEDDED && continuations) {
    const unsigned d = e->GetExtentType() == EXTENT_TYPE_SHORT ? 8 : 16;
    lad = capacity / d * d;
  }
  inEntry.assign(buffer.begin(), buffer.begin() + lad);
  blocks.assign(buffer.begin() + capacity, buffer.end());
  return ODFS_SUCCESS;
}

std::string error_text(const char* what, ODFS_ERROR err) { return ODFS::FormatText("%s: 0x%08X", what, err); }

struct WriteOptions {
  std::string name, from;
  unsigned profile = ODFS_MEDIUM_TYPE_BD_RE;
  int form = -1;  // EXTENT_TYPE_SHORT or _LONG; -1: the partition's default
  unsigned fragment = 0;
};

// The root directory gains one FID for the entry at lbn: its data grows through its extents,
// its entry is written back with the new descriptors and length.
std::string link_into_root(Mounted& m, const std::string& name, uint32_t lbn, unsigned long long uniqueId,
                           unsigned short tagSerial) {
  std::vector<unsigned char> s(kSector);
  const Extent& fsdAt = m.volumeInfo.fileSetDescriptor;
  ODFS_ERROR err = read_block(m.partition, fsdAt.m_location.m_uLBNumber, s.data());
  if (err != ODFS_SUCCESS) return error_text("the file set descriptor cannot be read", err);
  const auto& fsd = *reinterpret_cast<const udf_file_set_descriptor*>(s.data());
  const uint32_t rootLbn = fsd.root_directory_icb.logical_block_number.get();
  err = read_block(m.partition, rootLbn, s.data());
  if (err != ODFS_SUCCESS) return error_text("the root directory's entry cannot be read", err);
  CAutoRefPtr<CFileEntry> root(CFileEntry::CreateInstance(s.data(), kSector, err));
  if (err != ODFS_SUCCESS) return error_text("the root directory's entry is refused", err);
  CAutoRefPtr<CExtents> dir;
  dir.Attach(open_extents(m, root, rootLbn, ICB_ALLOCATE_FLAGS_DIRECTORY,
                          static_cast<EXTENT_TYPE>(m.partition->GetDefaultExtentType()), err));
  if (!dir) return error_text("the root directory's extents are refused", err);

  Extent icb;
  icb.m_location.m_uLBNumber = lbn;
  icb.m_location.m_wPRefNum = m.partition->GetPartitionReferenceNumber();
  icb.m_uLength = kSector;
  icb.m_uBlocks = 1;
  std::vector<unsigned char> fid(kSector);
  auto& desc = *reinterpret_cast<udf_file_id_descriptor*>(fid.data());
  const unsigned length = udf_set_file_id_desc(desc, tagSerial, name, 0, icb, static_cast<unsigned>(uniqueId), 0, 0,
                                               m.rev);
  const unsigned long long at = dir->GetSize();
  err = dir->SetSize(at + length);
  LBAddress where;
  if (err == ODFS_SUCCESS) err = dir->GetAddressFromOffset(at, where);
  if (err != ODFS_SUCCESS) return error_text("the root directory cannot grow", err);
  std::fill(fid.begin(), fid.end(), 0);
  udf_set_file_id_desc(desc, tagSerial, name, 0, icb, static_cast<unsigned>(uniqueId), 0, where.m_uLBNumber, m.rev);
  unsigned n = 0;
  err = dir->Write(at, fid.data(), length, &n);
  if (err != ODFS_SUCCESS) return error_text("the FID cannot be written", err);

  const unsigned capacity = kSector - root->GetExtentOffset();
  if (dir->GetRequiredExtentSize() > capacity) return "the root directory's descriptors pass its entry";
  ODFS::CMyList<LBAddress> addresses;
  LBAddress self;
  self.m_uLBNumber = rootLbn;
  self.m_wPRefNum = icb.m_location.m_wPRefNum;
  addresses.AddTail(self);
  std::vector<unsigned char> inEntry, blocks;
  err = dump_descriptors(dir, capacity, addresses, inEntry, blocks);
  if (err != ODFS_SUCCESS) return error_text("the root directory's descriptors cannot be laid", err);
  ODFS::CMyArray<unsigned char> data(static_cast<unsigned>(inEntry.size()));
  if (!inEntry.empty()) std::memcpy(data.GetData(), inEntry.data(), inEntry.size());
  err = root->SetExtentData(data, dir->GetExtentType());
  if (err != ODFS_SUCCESS) return error_text("the root directory's descriptors are refused", err);
  root->SetInformationLength(dir->GetSize());
  ODFS_FILESYSTEM_TIMESTAMP now;
  UDFTStoODFSTimeStamp(now, udfts_nowtime());
  root->SetModificationTime(now);
  root->SetAttributeTime(now);
  root->FixupFileEntry();
  err = write_block(m.partition, rootLbn, root->GetDescriptor());
  if (err != ODFS_SUCCESS) return error_text("the root directory's entry cannot be written", err);
  return std::string();
}

int write_file(const std::string& path, const WriteOptions& o) {
  std::ifstream in(o.from, std::ios::binary);
  if (!in) return fail("cannot read " + o.from);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Mounted m;
  std::string why = mount(path, o.profile, false, m);
  if (!why.empty()) return fail(why);
  IAllocator* a = nullptr;
  ODFS_ERROR err = m.partition->GetAllocator(&a);
  if (err != ODFS_SUCCESS) return fail(error_text("the partition has no allocator", err));
  CAutoRefPtr<IAllocator> allocator;
  allocator.Attach(a);
  const unsigned unitBytes = allocator->GetAllocationUnitSize() * kSector;
  const EXTENT_TYPE form =
      o.form >= 0 ? static_cast<EXTENT_TYPE>(o.form) : static_cast<EXTENT_TYPE>(m.partition->GetDefaultExtentType());
  const uint16_t reference = m.partition->GetPartitionReferenceNumber();

  // The entry's kind follows the root directory's (a file entry or an extended one), its
  // capacity for descriptors that of an entry without extended attributes of its own.
  std::vector<unsigned char> s(kSector);
  err = read_block(m.partition, m.volumeInfo.fileSetDescriptor.m_location.m_uLBNumber, s.data());
  if (err != ODFS_SUCCESS) return fail(error_text("the file set descriptor cannot be read", err));
  const uint32_t rootLbn =
      reinterpret_cast<const udf_file_set_descriptor*>(s.data())->root_directory_icb.logical_block_number.get();
  err = read_block(m.partition, rootLbn, s.data());
  if (err != ODFS_SUCCESS) return fail(error_text("the root directory's entry cannot be read", err));
  const UDF_DESC_TAG_ID tagID = udf_get16(s.data()) == UDF_TAG_EFE ? UDF_TAG_EFE : UDF_TAG_FE;
  const unsigned short serial = udf_get16(s.data() + 6);
  const udf_timestamp now = udfts_nowtime();
  CAutoRefPtr<CFileEntry> shape(CFileEntry::CreateInstance(tagID, serial, UDF_FILETYPE_FILE, UDF_ICBFLAG_IN_ICB, 0xFFFFFFFFu,
                                                           0xFFFFFFFFu, 0x7884, 1, 0, now, now, now, now, 0, 0, nullptr,
                                                           nullptr, 0, 0, m.rev));
  if (!shape) return fail("no file entry can be built");
  const unsigned capacity = kSector - shape->GetExtentOffset();

  // A write that fails gives back what it took (the integrity descriptor counts every
  // allocation at once), so that the volume stays as it was.
  std::vector<ODFS::CMyList<CRegion>> held;
  CAutoRefPtr<CExtents> file;
  auto abandon = [&](const std::string& why) {
    for (ODFS::CMyList<CRegion>& r : held)
      if (!r.IsEmpty()) allocator->Deallocate(r);
    if (file) file->SetSize(0);
    m.partition->FlushCache(0);
    return fail(why);
  };

  // K one-unit holes, each between two used units, so that data written a unit at a time
  // takes one hole after another before it reaches the free space behind them.
  held.resize(2 * o.fragment);
  for (unsigned i = 0; i < held.size(); ++i) {
    err = allocator->Allocate(ALLOCATE_ANY_POSITION, unitBytes, held[i], ICB_ALLOCATE_FLAGS_FILE);
    if (err != ODFS_SUCCESS) return abandon(error_text("the free space cannot be fragmented", err));
  }
  for (unsigned i = 0; i < held.size(); i += 2) {
    allocator->Deallocate(held[i]);
    held[i].RemoveAll();
  }

  // The data, through the file's extents: embedded while it fits in the entry.
  LBAddress unplaced;
  unplaced.m_wPRefNum = reference;
  file = new CExtents(nullptr, m.partition, m.partition, m.integrity, ODFS_ACCESS_NORMAL, unplaced, EXTENT_TYPE_EMBEDDED,
                      form, nullptr, 0, 0, capacity, ICBAllocateFlags(UDF_FILETYPE_FILE, m.rev),
                      ICBMPAWriteParam(UDF_FILETYPE_FILE), err);
  if (err != ODFS_SUCCESS) {
    file = nullptr;
    return abandon(error_text("the file's extents cannot be made", err));
  }
  const size_t chunk = o.fragment ? unitBytes : 64 * 1024;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const unsigned n = static_cast<unsigned>(std::min(chunk, bytes.size() - at));
    unsigned written = 0;
    err = file->Write(at, bytes.data() + at, n, &written);
    if (err != ODFS_SUCCESS) return abandon(error_text("the data cannot be written", err));
  }
  for (unsigned i = 1; i < 2 * o.fragment; i += 2) {
    allocator->Deallocate(held[i]);
    held[i].RemoveAll();
  }

  // The entry's block, and continuation blocks while the descriptors pass the entry.
  uint32_t feLbn = 0;
  err = take_icb_block(allocator, feLbn, held);
  if (err != ODFS_SUCCESS) return abandon(error_text("no block for the file entry", err));
  LBAddress self;
  self.m_uLBNumber = feLbn;
  self.m_wPRefNum = reference;
  ODFS::CMyList<LBAddress> addresses;
  addresses.AddTail(self);
  const unsigned required = file->GetRequiredExtentSize();
  const unsigned continuations =
      file->GetExtentType() != EXTENT_TYPE_EMBEDDED && required > capacity ? (required - capacity) / kSector : 0;
  for (unsigned i = 0; i < continuations; ++i) {
    LBAddress next;
    next.m_wPRefNum = reference;
    err = take_icb_block(allocator, next.m_uLBNumber, held);
    if (err != ODFS_SUCCESS) return abandon(error_text("no block for a continuation block", err));
    addresses.AddTail(next);
  }
  std::vector<unsigned char> inEntry, blocks;
  err = dump_descriptors(file, capacity, addresses, inEntry, blocks);
  if (err != ODFS_SUCCESS) return abandon(error_text("the descriptors cannot be laid", err));

  unsigned long long uniqueId = 0;
  err = m.integrity->IncrementUniqueID(uniqueId);
  if (err != ODFS_SUCCESS) return abandon(error_text("no unique id", err));
  const unsigned short icbFlags = static_cast<unsigned short>(file->GetExtentType());
  CAutoRefPtr<CFileEntry> entry(CFileEntry::CreateInstance(
      tagID, serial, UDF_FILETYPE_FILE, icbFlags, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7884, 1, bytes.size(), now, now, now, now,
      uniqueId, 0, nullptr, inEntry.empty() ? nullptr : inEntry.data(), static_cast<unsigned>(inEntry.size()), feLbn,
      m.rev));
  if (!entry) return abandon("the file entry cannot be built");
  entry->SetInformationLength(bytes.size());
  entry->FixupFileEntry();
  err = write_block(m.partition, feLbn, entry->GetDescriptor());
  ODFS::POSITION p = addresses.GetNext(addresses.GetHeadPosition());
  for (unsigned i = 0; err == ODFS_SUCCESS && p; ++i, p = addresses.GetNext(p))
    err = write_block(m.partition, addresses.GetAt(p).m_uLBNumber, blocks.data() + i * kSector);
  if (err != ODFS_SUCCESS) return abandon(error_text("the file entry cannot be written", err));

  why = link_into_root(m, o.name, feLbn, uniqueId, serial);
  if (!why.empty()) return abandon(why);
  unsigned files = 0;
  err = m.integrity->IncrementFileCount(files);
  if (err == ODFS_SUCCESS) err = m.partition->FlushCache(0);
  if (err != ODFS_SUCCESS) return fail(error_text("the volume cannot be flushed", err));
  emit(Dictionary{{"file", o.name},
                  {"fe_lbn", feLbn},
                  {"extents", extent_count(file)},
                  {"aed_blocks", continuations},
                  {"bytes", static_cast<uint64_t>(bytes.size())},
                  {"free_blocks", allocator->GetFreeSize()}});
  return 0;
}

int read_file(const std::string& path, unsigned profile, unsigned feLbn, const std::string& out) {
  Mounted m;
  const std::string why = mount(path, profile, true, m);
  if (!why.empty()) return fail(why);
  std::vector<unsigned char> s(kSector);
  ODFS_ERROR err = read_block(m.partition, feLbn, s.data());
  if (err != ODFS_SUCCESS) return fail(error_text("the entry cannot be read", err));
  CAutoRefPtr<CFileEntry> entry(CFileEntry::CreateInstance(s.data(), kSector, err));
  if (err != ODFS_SUCCESS) return fail(error_text("the entry is refused", err));
  CAutoRefPtr<CExtents> file;
  file.Attach(open_extents(m, entry, feLbn, ICBAllocateFlags(entry->GetFileType(), m.rev), EXTENT_TYPE_SHORT, err));
  if (!file) return fail(error_text("the entry's extents are refused", err));
  std::vector<unsigned char> data(static_cast<size_t>(file->GetSize()));
  for (size_t at = 0; at < data.size();) {
    const unsigned n = static_cast<unsigned>(std::min<size_t>(data.size() - at, 1u << 20));
    unsigned got = 0;
    err = file->Read(at, data.data() + at, n, &got);
    if (err != ODFS_SUCCESS || got == 0) return fail(error_text("the data cannot be read", err));
    at += got;
  }
  if (!out.empty()) {
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!o) return fail("cannot write " + out);
  }
  emit(Dictionary{{"fe_lbn", feLbn},
                  {"tag", static_cast<unsigned>(entry->GetTagID())},
                  {"type", static_cast<unsigned>(entry->GetFileType())},
                  {"size", static_cast<uint64_t>(file->GetSize())},
                  {"extents", extent_count(file)}});
  return 0;
}

// ---- put, ls, get, rm, rename: the volume's files by path through the logical volume

// The local directory's entries, sorted by name: {name, is directory}.
std::vector<std::pair<std::wstring, bool>> local_entries(const std::wstring& dir) {
  std::vector<std::pair<std::wstring, bool>> out;
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CLocalDirAccess> listing(new CLocalDirAccess(dir, err));
  if (err != ODFS_SUCCESS) return out;
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned mask = ODFS_ATTR_NAME | ODFS_ATTR_FLAGS;
  while (listing->GetNext(&a, &mask) == ODFS_SUCCESS) {
    out.emplace_back(a.szName, (a.uFlags & ODFS_NODE_DIRECTORY) != 0);
    mask = ODFS_ATTR_NAME | ODFS_ATTR_FLAGS;
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct PutCount {
  unsigned files = 0, dirs = 0;
};

// A path written /A/B as the volume's path A\B.
std::wstring volume_path(const std::string& path) {
  std::wstring out;
  for (size_t at = 0; at < path.size();) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    if (next > at) {
      if (!out.empty()) out += L'\\';
      out += LFA_FromUTF8(path.substr(at, next - at));
    }
    at = next + 1;
  }
  return out;
}

unsigned node_lbn(IFileSystem* fs, const std::wstring& path) {
  ODFS_FILESYSTEM_FILE_METADATA md{};
  return fs->GetUDFNodeMetadata(path.c_str(), &md) == ODFS_SUCCESS ? md.uTagLocation : 0xFFFFFFFFu;
}

std::string put_dir(IFileSystem* fs, const std::wstring& local, const std::string& at, PutCount& count) {
  std::vector<unsigned char> buffer(1u << 20);
  for (const auto& [name, isDir] : local_entries(local)) {
    const std::wstring from = local + L"/" + name;
    const std::string path = at + "/" + LFA_ToUTF8(name);
    const std::wstring vpath = volume_path(path);
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    unsigned mask = ODFS_ATTR_PERMISSIONS | ODFS_ATTR_LENGTH;
    CAutoRefPtr<CLocalFileAccess> file(new CLocalFileAccess(from));
    if (file->GetAttributes(a, mask) != ODFS_SUCCESS) return "cannot read " + LFA_ToUTF8(from);
    ODFS_ERROR err = isDir ? fs->CreateNewDir(vpath.c_str(), 0, a.uPermissions)
                           : fs->CreateNewFile(vpath.c_str(), 0, a.uPermissions);
    if (err != ODFS_SUCCESS) return error_text(("creating " + path).c_str(), err);
    unsigned long long size = 0;
    if (isDir) {
      ++count.dirs;
      emit(Dictionary{{"path", path}, {"kind", "dir"}, {"fe_lbn", node_lbn(fs, vpath)}, {"size", 0u}});
      const std::string why = put_dir(fs, from, path, count);
      if (!why.empty()) return why;
      continue;
    }
    ++count.files;
    IFileObject* raw = nullptr;
    err = fs->GetFileObject(vpath.c_str(), ODFS_OPEN_WRITE, &raw);
    if (err != ODFS_SUCCESS) return error_text(("opening " + path + " for writing").c_str(), err);
    CAutoRefPtr<IFileObject> out;
    out.Attach(raw);
    if (file->Open(0) != ODFS_SUCCESS) return "cannot open " + LFA_ToUTF8(from);
    for (;;) {
      unsigned got = 0;
      if (file->Read(size, buffer.data(), static_cast<unsigned>(buffer.size()), got) != ODFS_SUCCESS)
        return "cannot read " + LFA_ToUTF8(from);
      if (got == 0) break;
      unsigned written = 0;
      err = out->Write(buffer.data(), got, &written);
      if (err != ODFS_SUCCESS || written != got) return error_text(("writing " + path).c_str(), err);
      size += got;
    }
    emit(Dictionary{{"path", path}, {"kind", "file"}, {"fe_lbn", node_lbn(fs, vpath)},
                    {"size", static_cast<uint64_t>(size)}});
  }
  return std::string();
}

// The volume information after a change: files, directories and free blocks.
Dictionary counts(IFileSystem* fs) {
  ODFS_FILESYSTEM_VOLUME_INFO i{};
  fs->GetVolumeInfo(&i);
  return Dictionary{{"files", i.uFileCount}, {"dirs", i.uDirCount}, {"free_blocks", i.uFreeBlocks}};
}

int put(const std::string& image, const std::string& local, unsigned profile, int status, unsigned defects) {
  VolumeMount m;
  std::string why = mount_volume(image, profile, status, false, m, defects);
  if (!why.empty()) return fail(why);
  PutCount count;
  why = put_dir(m.volume, LFA_FromUTF8(local), "", count);
  if (!why.empty()) return fail(why);
  const ODFS_ERROR err = m.volume->FixupVolume(1, nullptr);
  if (err != ODFS_SUCCESS) return fail(error_text("fixing the volume up failed", err));
  Dictionary line = counts(m.volume);
  line["files"] = count.files;
  line["dirs"] = count.dirs;
  if (defects && m.medium) line["defects_hit"] = static_cast<unsigned>(m.medium->InjectedFailures().size());
  emit(line);
  return 0;
}

std::string list_dir(IFileSystem* fs, const std::string& at) {
  IDirObject* raw = nullptr;
  ODFS_ERROR err = fs->GetDirObject(volume_path(at).c_str(), &raw);
  if (err != ODFS_SUCCESS) return error_text(("listing " + at).c_str(), err);
  CAutoRefPtr<IDirObject> d;
  d.Attach(raw);
  for (;;) {
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    unsigned mask = ODFS_ATTR_ALL;
    err = d->GetNext(&a, &mask);
    if (err == ODFS_E_NO_MORE_ENTRIES) return std::string();
    if (err != ODFS_SUCCESS) return error_text(("listing " + at).c_str(), err);
    const std::string path = at + "/" + LFA_ToUTF8(a.szName);
    const bool isDir = a.uFlags & ODFS_NODE_DIRECTORY;
    emit(Dictionary{{"path", path}, {"dir", isDir}, {"size", static_cast<uint64_t>(a.qInformationLength)},
                    {"hidden", (a.uFlags & ODFS_NODE_HIDDEN) != 0}});
    if (isDir) {
      const std::string why = list_dir(fs, path);
      if (!why.empty()) return why;
    }
  }
}

int ls(const std::string& image, unsigned profile, int status) {
  VolumeMount m;
  std::string why = mount_volume(image, profile, status, true, m);
  if (!why.empty()) return fail(why);
  why = list_dir(m.volume, "");
  return why.empty() ? 0 : fail(why);
}

int get(const std::string& image, unsigned profile, int status, const std::string& path, const std::string& out) {
  VolumeMount m;
  std::string why = mount_volume(image, profile, status, true, m);
  if (!why.empty()) return fail(why);
  const std::wstring vpath = volume_path(path);
  if (vpath.empty()) return fail("the path names no node");
  IFileObject* raw = nullptr;
  ODFS_ERROR err = m.volume->GetFileObject(vpath.c_str(), 0, &raw);
  if (err != ODFS_SUCCESS) return fail(error_text("opening the file failed", err));
  CAutoRefPtr<IFileObject> file;
  file.Attach(raw);
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  if (!o) return fail("cannot write " + out);
  std::vector<unsigned char> buffer(1u << 20);
  uint64_t size = 0;
  for (;;) {
    unsigned got = 0;
    err = file->Read(buffer.data(), static_cast<unsigned>(buffer.size()), &got);
    if (err == ODFS_E_END_OF_FILE) break;
    if (err != ODFS_SUCCESS) return fail(error_text("reading the file failed", err));
    o.write(reinterpret_cast<const char*>(buffer.data()), got);
    size += got;
    if (got == 0) break;
  }
  emit(Dictionary{{"path", path}, {"size", size}});
  return 0;
}

int remove_or_rename(const std::string& image, unsigned profile, int status, const std::string& path,
                     const std::string* newName) {
  VolumeMount m;
  std::string why = mount_volume(image, profile, status, false, m);
  if (!why.empty()) return fail(why);
  const std::wstring vpath = volume_path(path);
  if (vpath.empty()) return fail("the path names no node");
  ODFS_ERROR err = ODFS_SUCCESS;
  if (newName) {
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    const std::wstring to = LFA_FromUTF8(*newName);
    std::wcsncpy(a.szName, to.c_str(), 255);
    unsigned mask = ODFS_ATTR_NAME;
    err = to.size() > 255 ? ODFS_E_INVALID_ARG : m.volume->SetNodeAttributes(vpath.c_str(), &a, &mask);
  } else {
    err = m.volume->Remove(vpath.c_str());
  }
  if (err != ODFS_SUCCESS) return fail(error_text(newName ? "renaming failed" : "removing failed", err));
  err = m.volume->FixupVolume(1, nullptr);
  if (err != ODFS_SUCCESS) return fail(error_text("fixing the volume up failed", err));
  Dictionary line = counts(m.volume);
  line[newName ? "renamed" : "removed"] = path;
  if (newName) line["to"] = *newName;
  emit(line);
  return 0;
}

// ---- stream: a virtual tree over local files as one image stream

void add_local(CVirtualDir* dir, const std::wstring& local, const std::string& at,
               std::vector<std::pair<std::string, CAutoRefPtr<CVirtualFile>>>& files) {
  for (const auto& [name, isDir] : local_entries(local)) {
    const std::wstring from = local + L"/" + name;
    const std::string path = at + "/" + LFA_ToUTF8(name);
    CVirtualNode* node = nullptr;
    if ((isDir ? dir->AddDir(name) : dir->AddFile(name, from)) != ODFS_SUCCESS) continue;
    if (dir->FindChild(name, &node) != ODFS_SUCCESS) continue;
    CAutoRefPtr<CVirtualNode> hold;
    hold.Attach(node);
    if (isDir) add_local(static_cast<CVirtualDir*>(node), from, path, files);
    else files.emplace_back(path, static_cast<CVirtualFile*>(node));
  }
}

int stream(const std::string& local, const std::string& out) {
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CVirtualDir> root(new CVirtualDir(nullptr, L"", err));
  std::vector<std::pair<std::string, CAutoRefPtr<CVirtualFile>>> files;
  add_local(root, LFA_FromUTF8(local), "", files);
  // The probe's own container: one file data area holding each file's block on a 32-sector
  // boundary.
  CAutoRefPtr<CSectorBlockContainer> volume(new CSectorBlockContainer(SBT_PHYSICAL_VOLUME, nullptr, 0, 0, 1, 1));
  CAutoRefPtr<CSectorBlockContainer> area(new CSectorBlockContainer(SBT_FILE_DATA_AREA, nullptr, 0, 0, 1, 1));
  volume->AddChild(area);
  std::vector<CAutoRefPtr<CFileSectorBlock>> blocks;
  for (auto& [path, file] : files) {
    CAutoRefPtr<CFileSectorBlock> block(new CFileSectorBlock(nullptr, 0, file, 0, ~0ull, err, 32, 1));
    if (err != ODFS_SUCCESS) return fail(error_text(("reading " + path).c_str(), err));
    if (block->GetContentCount()) area->AddChild(block);
    blocks.push_back(block);
  }
  area->ReplaceChildrenAndResize();
  volume->ReplaceChildrenAndResize();
  ODFS_MEDIUM_INFO medium{};
  CAutoRefPtr<CImageStream> s(new CImageStream(0, volume, medium, 0, IMAGE_FIXUP_SINGLE_TRACK, err));
  if (err != ODFS_SUCCESS) return fail(error_text("building the stream failed", err));
  for (size_t i = 0; i < files.size(); ++i)
    emit(Dictionary{{"path", files[i].first},
                    {"lba", blocks[i]->GetContentCount() ? blocks[i]->GetAddress() : 0u},
                    {"sectors", blocks[i]->GetContentCount()},
                    {"bytes", static_cast<uint64_t>(blocks[i]->GetBytes())}});
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  if (!o) return fail("cannot write " + out);
  const unsigned size = s->GetImageSize();
  if (size) {
    err = s->SetCurrentLBA(0);
    if (err != ODFS_SUCCESS) return fail(error_text("positioning the stream failed", err));
  }
  std::vector<unsigned char> buffer(32 * kSector);
  for (unsigned lba = 0; lba < size; lba += 32) {
    unsigned got = 0;
    err = s->GetImageData(buffer.data(), std::min(32u, size - lba), &got);
    if (err != ODFS_SUCCESS) return fail(error_text("reading the stream failed", err));
    o.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(got) * kSector);
  }
  emit(Dictionary{{"image_sectors", size}, {"tracks", s->GetTrackCount()}});
  return 0;
}

}  // namespace

int image_mode(int argc, char** argv);  // image.cpp

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1], image = argv[2];
  if (mode == "image") return image_mode(argc, argv);
  // put, ls, get, rm, rename and stream take positional arguments after IMAGE (or LOCALDIR).
  std::vector<std::string> positional;
  int first = 3;
  if (mode == "put" || mode == "get" || mode == "rm" || mode == "rename") {
    const int needed = mode == "rename" ? 2 : 1;
    for (int i = 0; i < needed; ++i)
      if (first < argc && std::strncmp(argv[first], "--", 2) != 0) positional.push_back(argv[first++]);
    if (static_cast<int>(positional.size()) != needed) return usage();
  }
  unsigned blocks = 0, rev = 0x0201, packet = 0, fe = 0xFFFFFFFFu, fixupFlags = 1, defects = 0, wofsFormat = 0;
  int status = -1;
  bool duplicate = false, readOnly = false, pseudoOverwrite = false;
  std::string label = "FIXTURE", out, kind;
  WriteOptions w;
  for (int i = first; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--duplicate") {
      duplicate = true;
      continue;
    }
    if (opt == "--ro") {
      readOnly = true;
      continue;
    }
    if (opt == "--pow") {
      pseudoOverwrite = true;
      continue;
    }
    if (opt == "--sim" && i + 1 < argc &&
        (std::strcmp(argv[i + 1], "bd-re") == 0 || std::strcmp(argv[i + 1], "dvd-r") == 0 ||
         std::strcmp(argv[i + 1], "dvd+r") == 0)) {
      g_sim = argv[++i];
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (opt == "--blocks" && number(value, &blocks)) continue;
    if (opt == "--rev" && number(value, &rev) &&
        (rev == 0x0102 || rev == 0x0200 || rev == 0x0201 || rev == 0x0250 || rev == 0x0260))
      continue;
    if (opt == "--kind" &&
        (std::strcmp(value, "metadata") == 0 || std::strcmp(value, "sparable") == 0 || std::strcmp(value, "vat") == 0)) {
      kind = value;
      continue;
    }
    unsigned statusValue = 0;
    if (opt == "--status" && number(value, &statusValue) && statusValue <= 3) {
      status = static_cast<int>(statusValue);
      continue;
    }
    if (opt == "--flags" && number(value, &fixupFlags) && fixupFlags <= 0xFF) continue;
    if (opt == "--format" && number(value, &wofsFormat) && (wofsFormat == 17 || wofsFormat == 20)) continue;
    if (opt == "--defects" && number(value, &defects) && defects <= 1000) continue;
    if (opt == "--label") {
      label = value;
      continue;
    }
    if (opt == "--packet" && number(value, &packet) && (packet == 16 || packet == 32)) continue;
    if (opt == "--name" && *value) {
      w.name = value;
      continue;
    }
    if (opt == "--from" && *value) {
      w.from = value;
      continue;
    }
    if (opt == "--out" && *value) {
      out = value;
      continue;
    }
    if (opt == "--profile" && number(value, &w.profile) && w.profile <= 0xFFFF) continue;
    if (opt == "--form" && (std::strcmp(value, "short") == 0 || std::strcmp(value, "long") == 0)) {
      w.form = std::strcmp(value, "short") == 0 ? EXTENT_TYPE_SHORT : EXTENT_TYPE_LONG;
      continue;
    }
    if (opt == "--fragment" && number(value, &w.fragment) && w.fragment <= 100000) continue;
    if (opt == "--fe" && number(value, &fe)) continue;
    if (opt == "--access" && number(value, &g_access) && g_access <= 4) continue;
    return usage();
  }
  if (mode == "mkfixture" && kind == "metadata") {
    if (!blocks || (rev != 0x0250 && rev != 0x0260)) return usage();
    return mkfixture_metadata(image, blocks, static_cast<unsigned short>(rev), label, duplicate, pseudoOverwrite);
  }
  if (mode == "mount") return mount_mode(image, w.profile, status, readOnly);
  if (mode == "wofs-format") return wofsFormat ? wofs_format(image, wofsFormat, w.name.empty() ? label : w.name) : usage();
  if (mode == "fixup") return fixup_mode(image, w.profile, status, fixupFlags);
  if (mode == "mkfixture") {
    if (!blocks || rev >= 0x0250) return usage();
    return mkfixture(image, blocks, static_cast<unsigned short>(rev), label, packet ? packet : 16, kind == "sparable",
                     kind == "vat");
  }
  if (mode == "descriptors") return descriptors(image, packet);
  if (mode == "write-file") {
    if (w.name.empty() || w.from.empty()) return usage();
    return write_file(image, w);
  }
  if (mode == "read-file") {
    if (fe == 0xFFFFFFFFu) return usage();
    return read_file(image, w.profile, fe, out);
  }
  if (mode == "put") return put(image, positional[0], w.profile, status, defects);
  if (mode == "ls") return ls(image, w.profile, status);
  if (mode == "get") return out.empty() ? usage() : get(image, w.profile, status, positional[0], out);
  if (mode == "rm") return remove_or_rename(image, w.profile, status, positional[0], nullptr);
  if (mode == "rename") return remove_or_rename(image, w.profile, status, positional[0], &positional[1]);
  if (mode == "stream") return out.empty() ? usage() : stream(image, out);
  return usage();
}
