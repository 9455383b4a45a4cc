// udf-probe image: a whole disc image of a local folder through the disc-image formatter, for
// a blank disc of one profile, written to a file with all-zero sectors left as holes; one JSON
// line per structure block, file and track, then the image's summary.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/udf/dao/dao_fs_proxy.h"
#include "disc-writer/udf/image/image_formatter.h"
#include "disc-writer/udf/image_stream.h"
#include "disc-writer/udf/local_file_access.h"
#include "platform/foundation/value.h"
#include "platform/foundation/value_json.h"

using quarn::Dictionary;

namespace {
constexpr unsigned kSector = 2048;

// The flush after each line lets a reader on a pipe see every record as it is made, and keeps the
// lines already printed if a later step ends the program.
void emit(const Dictionary& line) {
  std::printf("%s\n", quarn::to_json(quarn::Value(line)).c_str());
  std::fflush(stdout);
}
// The error goes to stdout as one more JSON line, so a caller reading the output finds the reason
// there; the returned 1 is meant to be passed straight on as the exit status.
int fail(const std::string& why) {
  emit(Dictionary{{"error", why}});
  return 1;
}
int usage() {
  std::fprintf(stderr,
               "usage: udf-probe image LOCALDIR --out FILE --medium P --format F [--layers L] [--capacity N]\n"
               "       [--access A] [--revision R] [--flags 0xNN] [--wofs] [--name NAME] [--fixup-flags F]\n");
  return 2;
}
// Base 0 lets strtoul take decimal, 0x hexadecimal and leading-zero octal: "0x250" gives 592,
// "010" gives 8. Empty text, trailing characters and values above 32 bits are refused, and then
// *out keeps its previous value, which is how the option defaults survive.
bool number(const char* text, unsigned* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (!*text || *end || v > 0xFFFFFFFFul) return false;
  *out = static_cast<unsigned>(v);
  return true;
}
// `digits` is a minimum width, padded with zeros: hex(0x250, 4) gives "0x0250". The longest
// result, "0x" with eight digits and the terminator, takes 11 of the 16 bytes.
std::string hex(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", digits, v);
  return b;
}
std::string error_text(const char* what, ODFS_ERROR err) { return std::string(what) + ": " + hex(err, 8); }

// A blank disc of the profile with its kind's usual capacity per layer.
ODFS_MEDIUM_INFO blank_disc(unsigned profile, unsigned layers) {
  ODFS_MEDIUM_INFO m{};
  m.eMediumType = static_cast<ODFS_MEDIUM_TYPE>(profile);
  m.bDiscDiameter = 12;
  m.bWritable = 1;
  m.uLayerCount = layers;
  // Every layer gets the same figure, and the total is their product: profile 67 with two layers
  // gives 2 * 12219392 = 24438784.
  const unsigned perLayer = profile == 18 ? 2236704u : (profile >= 65 && profile <= 67) ? 12219392u : 2295104u;
  for (unsigned i = 0; i < layers && i < 8; ++i) m.auLayerSize[i] = perLayer;
  m.uMaximumSize = perLayer * layers;
  // A blank BD offers its capacity as a full format.
  if (profile >= 65 && profile <= 67) {
    m.uFormatCount = 1;
    m.aFormats[0].bFormatType = static_cast<uint8_t>(ODFS_MEDIUM_FORMAT_FULL);
    m.aFormats[0].uBlocks = m.uMaximumSize;
  }
  return m;
}

// The table is indexed by the enum's value, so its order has to follow SECTOR_BLOCK_TYPE: a type
// inserted in the middle there shifts every later name here. Values past the table's end print as
// "unknown".
const char* block_name(SECTOR_BLOCK_TYPE t) {
  static const char* const names[] = {
      "physical_volume", "vrs_area", "vrs", "main_vds_area", "main_vds", "reserve_vds_area", "reserve_vds",
      "lvis_area", "lvis", "avdp_first", "sparing_area", "sparing_table_1", "sparing_table_2", "spare_packets",
      "partition", "metadata_area", "file_data_area", "fsd", "icb", "directory_data", "metadata_file_icbs",
      "space_bitmap", "metadata_bitmap", "metadata_mirror", "avdp_second", "avdp_last", "iso9660_area",
      "iso9660_directory", "iso9660_path_table_l", "iso9660_path_table_m", "file_data", "stream_directory_icb",
      "stream_directory_data", "non_allocatable_space_icb", "vat", "wofs_volume_descriptor", "wofs_reserved",
      "metadata_copy"};
  return t < sizeof names / sizeof names[0] ? names[t] : "unknown";
}

// After the stream flattened the tree, leaves hang off its flat list with absolute addresses.
unsigned absolute(CSectorBlock* b) {
  if (b->GetParent() && b->GetParent()->GetType() == SBT_PHYSICAL_VOLUME) return b->GetAddress();
  // For a block deeper in the tree, its own address counts only from its container, so the offset
  // is taken from the physical volume instead.
  const unsigned r = b->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME);
  return r;
}

std::string utf8(const std::wstring& w) { return LFA_ToUTF8(w); }

// Walks the virtual tree depth first and prints one line per file; directories only lead to their
// contents. It relies on the addresses that FixupImage settled, so it has to run after that call.
void list_files(CImageFormatter* formatter, CVirtualDir* dir, unsigned partitionStart) {
  for (ODFS::POSITION p = dir->GetHeadPosition(); p;) {
    // GetNext also moves p on, so the `continue` for a directory below still advances the loop.
    CVirtualNode* n = dir->GetNext(p);
    if (n->IsDirectory()) {
      list_files(formatter, static_cast<CVirtualDir*>(n), partitionStart);
      continue;
    }
    CVirtualFile* f = static_cast<CVirtualFile*>(n);
    unsigned lba = 0, sectors = 0;
    unsigned long long size = 0;
    // A file's data may lie in several blocks: the line gives the address of the first and the
    // sums over all of them. A file without blocks prints lba 0, sectors 0 and size 0.
    ODFS::CMyList<CSectorBlock*>& blocks = f->GetDataSectorBlocks();
    for (ODFS::POSITION q = blocks.GetHeadPosition(); q; q = blocks.GetNext(q)) {
      CSectorBlock* b = blocks.GetAt(q);
      if (q == blocks.GetHeadPosition()) {
        const bool inArea = b->GetParent() && b->GetParent()->GetType() == SBT_PHYSICAL_VOLUME;
        // A block directly under the physical volume already has an absolute address; any other is
        // counted from the partition. With the partition at 288, address 64 becomes 352.
        lba = inArea ? b->GetAddress() : partitionStart + b->GetAddress();
      }
      sectors += b->GetTotalCount();
      // Only a block of type SBT_FILE_DATA may be cast to CFileSectorBlock; other types add
      // sectors but no bytes.
      size += b->GetType() == SBT_FILE_DATA ? static_cast<CFileSectorBlock*>(b)->GetBytes() : 0;
    }
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    unsigned mask = 0xFFFFFFFFu;
    f->GetAttributes(a, mask);
    emit(Dictionary{{"path", utf8(f->GetFullPath())},
                    {"lba", lba},
                    {"sectors", sectors},
                    {"size", static_cast<uint64_t>(size)},
                    {"realtime", formatter->IsRealTime(f)},
                    {"iso_name", f->m_isoName}});
  }
}

// Writes the stream, seeking over all-zero runs so that they stay holes.
ODFS_ERROR write_sparse(IImageStream* s, const std::string& out, std::string* why) {
  // O_TRUNC matters beyond tidiness: zero sectors are skipped below, so an older file's contents
  // would otherwise show through at those places.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    *why = "cannot write " + out;
    return ODFS_E_FAIL;
  }
  const unsigned size = s->GetImageSize();
  std::vector<unsigned char> buffer(32 * kSector);
  ODFS_ERROR err = size ? s->SetCurrentLBA(0) : ODFS_SUCCESS;
  for (unsigned lba = 0; !err && lba < size;) {
    unsigned got = 0;
    err = s->GetImageData(buffer.data(), std::min(32u, size - lba), &got);
    // A read that delivers nothing has to end the loop, since lba would no longer advance.
    if (err || !got) break;
    for (unsigned i = 0; i < got; ++i) {
      const unsigned char* sec = buffer.data() + static_cast<size_t>(i) * kSector;
      // If the first byte is zero and every byte equals the one after it, the whole sector is
      // zero; comparing the sector with itself shifted by one byte tests that without a second
      // buffer.
      bool zero = sec[0] == 0 && std::memcmp(sec, sec + 1, kSector - 1) == 0;
      if (zero) continue;
      // pwrite takes the position explicitly, so skipped sectors need no seek. The cast to off_t
      // comes before the multiplication because the offset can pass 32 bits: 2295104 sectors are
      // 4700372992 bytes. A short write counts as a failure.
      if (::pwrite(fd, sec, kSector, static_cast<off_t>(lba + i) * kSector) != static_cast<ssize_t>(kSector)) {
        *why = "writing " + out + " failed";
        ::close(fd);
        return ODFS_E_FAIL;
      }
    }
    lba += got;
  }
  // Zero sectors at the end were never written, so the file is extended to its full length here:
  // with 100 sectors and the last non-zero one at 70, it would otherwise stop after 71.
  if (!err && ::ftruncate(fd, static_cast<off_t>(size) * kSector) != 0) err = ODFS_E_FAIL;
  ::close(fd);
  if (err && why->empty()) *why = error_text("reading the stream failed", err);
  return err;
}
}  // namespace

int image_mode(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string local = argv[2];
  std::string out, name = "IMAGE";
  // 0xFFFFFFFF in `format` means the option was not given, so passing that value is refused like
  // leaving it out.
  unsigned medium = 0, format = 0xFFFFFFFFu, layers = 1, capacity = 0, access = 0, revision = 0x0250, flags = 0,
           fixup = IMAGE_FIXUP_SMALL_MINIMUM;
  // `medium` has its own flag, so that --medium 0 counts as given.
  bool wofs = false, haveMedium = false;
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--wofs") {
      wofs = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char* v = argv[++i];
    // The empty bodies are intended: number() has already stored the value while the condition was
    // tested. An unknown option, or a value that fails its check, falls through to the final else,
    // so "--layers 9" ends in the usage text.
    if (opt == "--out" && *v) out = v;
    else if (opt == "--name") name = v;
    else if (opt == "--medium" && number(v, &medium)) haveMedium = true;
    else if (opt == "--format" && number(v, &format)) {}
    else if (opt == "--layers" && number(v, &layers) && layers >= 1 && layers <= 8) {}
    else if (opt == "--capacity" && number(v, &capacity)) {}
    else if (opt == "--access" && number(v, &access) && access <= 4) {}
    else if (opt == "--revision" && number(v, &revision) && revision <= 0xFFFF) {}
    else if (opt == "--flags" && number(v, &flags) && flags <= 0xFF) {}
    else if (opt == "--fixup-flags" && number(v, &fixup)) {}
    else return usage();
  }
  if (out.empty() || !haveMedium || format == 0xFFFFFFFFu) return usage();
  const ODFS_MEDIUM_INFO m = blank_disc(medium, layers);
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  v.uFormatType = format;
  v.wUDFRevision = static_cast<uint16_t>(revision);
  v.uAccessType = access;
  v.byLayoutFlags = static_cast<uint8_t>(flags);
  v.byWOFSFlags = wofs ? 1 : 0;
  const std::wstring wname = LFA_FromUTF8(name);
  // Only the characters are copied, up to 127 of them; the zeroed structure ends a shorter name.
  for (size_t i = 0; i < wname.size() && i < 127; ++i) v.wszVolumeName[i] = wname[i];
  IImageFormatter* made = nullptr;
  ODFS_ERROR err = IImageFormatter::CreateInstance(&m, capacity, 255, &v, &made);
  if (err) return fail(error_text("CreateInstance", err));
  CAutoRefPtr<IImageFormatter> f;
  f.Attach(made);
  CImageFormatter* impl = static_cast<CImageFormatter*>(made);
  err = CDAOFSProxy::AddPathRecursive(f, L"\\", LFA_FromUTF8(local) + L"/");
  if (err) return fail(error_text("adding the folder", err));
  IImageStream* s = nullptr;
  // The folder has to be in the tree before this call, and the block addresses printed below are
  // read after it.
  err = f->FixupImage(fixup, &s);
  if (err) return fail(error_text("FixupImage", err));
  CAutoRefPtr<IImageStream> stream;
  stream.Attach(s);
  unsigned partitionStart = 0;
  CSectorBlockContainer* volume = impl->GetPhysicalVolume();
  // Structure blocks as the stream lists them (files are listed apart).
  ODFS::CMyList<CSectorBlock*>& top = volume->GetChildren();
  // A pass of its own finds the partition's start, which list_files needs for partition-relative
  // addresses; it stays 0 if no top-level block is a partition.
  for (ODFS::POSITION p = top.GetHeadPosition(); p; p = top.GetNext(p)) {
    CSectorBlock* b = top.GetAt(p);
    if (b->GetType() == SBT_PARTITION) partitionStart = b->GetAddress();
  }
  const unsigned imageSize = stream->GetImageSize();
  // The stream's flat list is private: the leaves are found again from the tree's areas and
  // the files' records; a leaf's address there is already absolute.
  for (ODFS::POSITION p = top.GetHeadPosition(); p; p = top.GetNext(p)) {
    CSectorBlock* b = top.GetAt(p);
    emit(Dictionary{{"block", block_name(b->GetType())}, {"lba", b->GetAddress()}, {"sectors", b->GetTotalCount()}});
    // Only areas are containers, so this check also guards the cast on the next line.
    if (!IsSectorBlockArea(b->GetType())) continue;
    ODFS::CMyList<CSectorBlock*>& inner = static_cast<CSectorBlockContainer*>(b)->GetChildren();
    for (ODFS::POSITION q = inner.GetHeadPosition(); q; q = inner.GetNext(q)) {
      CSectorBlock* c = inner.GetAt(q);
      if (c->GetType() == SBT_FILE_DATA_AREA || c->GetType() == SBT_FILE_DATA) continue;
      const bool area = IsSectorBlockArea(c->GetType());
      // An inner area's address counts from its parent, so the two are added: an area at 32 inside
      // one at 288 prints 320. Leaves go through absolute().
      emit(Dictionary{{"block", block_name(c->GetType())},
                      {"lba", area ? b->GetAddress() + c->GetAddress() : absolute(c)},
                      {"sectors", c->GetTotalCount()}});
    }
  }
  list_files(impl, impl->GetRoot(), partitionStart);
  // Tracks are numbered from 1, hence the inclusive end. One whose information cannot be read is
  // left out without failing the run.
  for (unsigned t = 1; t <= stream->GetTrackCount(); ++t) {
    ODFS_MEDIUM_TRACK_INFO ti{};
    if (stream->GetTrackInfo(t, &ti)) continue;
    emit(Dictionary{{"track", t}, {"start", ti.uStartLBA}, {"size", ti.uTrackSize}, {"free", ti.uFreeBlocks},
                    {"nwa", ti.uNextWritableLBA}, {"state", ti.uTrackState}});
  }
  std::string why;
  // The file is written after the listing, so when writing fails the block, file and track lines
  // are already out and the error line follows them.
  err = write_sparse(stream, out, &why);
  if (err) return fail(why);
  ODFS_FILESYSTEM_VOLUME_INFO info{};
  // Revision, access type and flags in the summary are read back from the formatter rather than
  // repeated from the options.
  f->GetVolumeInfo(&info);
  emit(Dictionary{{"image", Dictionary{{"size", imageSize},
                                       {"capacity", impl->GetCapacity()},
                                       {"revision", hex(info.wUDFRevision, 4)},
                                       {"access", info.uAccessType},
                                       {"layout_flags", hex(info.byLayoutFlags, 2)},
                                       {"wofs", (info.byWOFSFlags & 1) != 0},
                                       {"files", impl->GetFileCount()},
                                       {"dirs", impl->GetDirCount()},
                                       {"next_unique_id", static_cast<uint64_t>(impl->GetNextUniqueID())}}}});
  return 0;
}
