/*
 * Drives the decoding of an MPEG video stream, one picture per successful call. Process appends a
 * chunk to the input buffer, cuts it into elements, and sends headers to the parser and slices to
 * the slice decoders. The last header before the slices sizes the buffers and settles whether the
 * picture can be decoded. Slices run one by one with a single slice decoder, or else as a batch
 * shared by workers and the calling thread. state_ becomes 2 when a picture is complete, which
 * Retrieve and GetCurrentBuffer require; DetectConfiguration must come before the first Process.
 */
#include "disc-writer/video-transcoder/decoder/mpeg_video_decoder.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "disc-writer/video-transcoder/threads/aligned_malloc.h"
#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"

namespace Pelkin {
namespace {

inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

// Construction that can fail is kept in construct; when it does, the destructor's freeResource
// releases whatever had been built by then.
MpegVideoDecoder* MpegVideoDecoder::CreateInstance() {
  auto* d = new (std::nothrow) MpegVideoDecoder;
  if (!d) return nullptr;
  if (!d->construct()) {
    delete d;
    return nullptr;
  }
  return d;
}

void MpegVideoDecoder::DestroyInstance(MpegVideoDecoder* decoder) { delete decoder; }

MpegVideoDecoder::~MpegVideoDecoder() { freeResource(); }

bool MpegVideoDecoder::construct() {
  bool ok = false;
  input_ = new (std::nothrow) MpegBufferManager(kInputCapacity, &ok);
  if (!input_ || !ok) return false;
  parser_ = new (std::nothrow) HeaderParser;
  if (!parser_) return false;
  parser_->ClearHeaderData();
  pictures_ = new (std::nothrow) PictureManager;
  if (!pictures_ || !pictures_->Init(4)) return false;
  uint32_t logical = 1, hyperThreading = 0, cores = 0;
  GetNumOfProcessors(&logical, &hyperThreading, &cores);
  sliceCount_ = logical ? logical : 1;
  const uint32_t instructionSet = QVX_PI_InstructionSet();
  TCoefWriter* writer = new (std::nothrow) TCoefWriter;
  if (!writer) return false;
  BlockDecoder prototype(writer);
  // Zero-filled so that a failure halfway through the loop leaves null entries, which freeResource
  // can delete along with the built ones.
  slices_ = static_cast<SliceDecoder**>(calloc(sliceCount_, sizeof(SliceDecoder*)));
  if (!slices_) return false;
  for (uint32_t i = 0; i < sliceCount_; ++i) {
    slices_[i] = new (std::nothrow) SliceDecoder(prototype, instructionSet, &ok);
    if (!slices_[i] || !ok) return false;
  }
  tasks_ = static_cast<SliceTask*>(calloc(sliceCount_, sizeof(SliceTask)));
  if (!tasks_) return false;
  job_ = new (std::nothrow) QvxThreadLib::QvxJobManager;
  if (!job_ || job_->Initialize(1) != 0) return false;
  // The calling thread decodes slices too while the workers do: one worker fewer than decoders.
  return job_->CreateJob(0, sliceCount_ > 1 ? sliceCount_ - 1 : 1, &SliceDecoder::TaskProc) == 0;
}

// The job manager goes first because its workers use the slice decoders, pictures, tasks and input
// bytes released below. Pointers are nulled, so a second run finds nothing to free.
void MpegVideoDecoder::freeResource() {
  delete job_;  // stops and joins the workers first
  job_ = nullptr;
  delete input_;
  input_ = nullptr;
  delete parser_;
  parser_ = nullptr;
  if (slices_) {
    for (uint32_t i = 0; i < sliceCount_; ++i) delete slices_[i];
    free(slices_);
    slices_ = nullptr;
  }
  delete pictures_;
  pictures_ = nullptr;
  if (mbInfo_) AlignedFree(mbInfo_);
  mbInfo_ = nullptr;
  mbInfoCapacity_ = 0;
  free(tasks_);
  tasks_ = nullptr;
  free(sliceElements_);
  free(sliceLengths_);
  free(sliceFirst_);
  free(sliceEnds_);
  sliceElements_ = nullptr;
  sliceLengths_ = sliceFirst_ = sliceEnds_ = nullptr;
  sliceListCount_ = sliceListCapacity_ = 0;
}

// Returns to the state before any stream but keeps the grown arrays. It also clears ready_, so
// Process answers -4 until DetectConfiguration is called.
int32_t MpegVideoDecoder::Init() {
  state_ = 0;
  ready_ = false;
  input_->Flush();
  pictures_->Init(4);
  sequenceReady_ = decodable_ = mpeg1_ = false;
  parser_->ClearHeaderData();
  codedSize_ = lastCodedSize_ = 0;
  lastSliceStart_ = -1;
  return 0;
}

int32_t MpegVideoDecoder::DetectConfiguration() {
  Init();
  ready_ = true;
  return 0;
}

int32_t MpegVideoDecoder::SetDecodePictureType(uint32_t type) {
  decodeType_ = type;
  return 0;
}

int32_t MpegVideoDecoder::GetOutputFormat(uint32_t* fourcc) {
  if (fourcc) *fourcc = fourcc_;
  return 0;
}

// This is the size of the picture buffers, in whole macroblocks: a stream 1080 lines high reports
// 1088.
int32_t MpegVideoDecoder::GetDisplaySize(uint32_t* width, uint32_t* height) {
  if (width) *width = pictures_->Width();
  if (height) *height = pictures_->Height();
  return 0;
}

int32_t MpegVideoDecoder::GetOutputPictType(uint32_t* type) {
  if (type) *type = decodeType_;
  return 0;
}

int32_t MpegVideoDecoder::GetOutBufSize(uint32_t* size) {
  if (size) *size = pictures_->Width() * pictures_->Height() * pictures_->BitsPerPixel();
  return 0;
}

// Runs between the last header and the first slice. Process ignores the result and goes by
// sequenceReady_ and decodable_, so each failure here must leave one of them false.
bool MpegVideoDecoder::setPictureInfo() {
  const HeaderData& h = parser_->Data();
  if (!h.sequence_header.present) return false;
  mpeg1_ = !h.sequence_extension.present;
  for (uint32_t i = 0; i < sliceCount_; ++i) slices_[i]->SetPictureInfo(h);
  // A sequence extension alone can change the size too: the buffers follow the header's.
  if (!sequenceReady_ || pictures_->Width() != h.coded_width || pictures_->Height() != h.coded_height) {
    // parseHeader clears sequenceReady_ at each sequence header, so this block also runs after a
    // repeated header of unchanged size.
    sequenceReady_ = false;
    // The picture buffers are 4:2:0: other chroma formats are not decoded.
    if (h.sequence_extension.chroma_format != 1) return false;
    if (!pictures_->SetPictureSize(h.coded_width, h.coded_height, 12)) return false;
    sequenceReady_ = true;
  }
  lastSliceStart_ = -1;
  const auto& ph = h.picture_header;
  const uint32_t structure = h.picture_coding_extension.picture_structure;
  // D pictures and structure 0 do not pass, so decodable_ stays false from the picture start code
  // and their slices are skipped.
  if (ph.present && ph.picture_coding_type >= kPictureI && ph.picture_coding_type <= kPictureB && structure != 0)
    decodable_ = pictures_->SetPictureType(ph.picture_coding_type == kPictureI, ph.picture_coding_type == kPictureB,
                                           ph.temporal_reference, structure, h.second_field != 0,
                                           h.group_of_pictures_header.closed_gop != 0);
  // The whole frame is counted even for a field picture, unlike mb_per_picture, which the parser
  // halves for fields.
  const uint64_t need = uint64_t(h.mb_width) * h.mb_height;
  pictureMacroblocks_ = 0;
  if (need > mbInfoCapacity_) {
    void* m = need * sizeof(stMBInfo) < SIZE_MAX ? AlignedCalloc(size_t(need) * sizeof(stMBInfo), 16) : nullptr;
    if (!m) {
      decodable_ = false;
      return true;
    }
    // The old array is released only once the new one exists, so a failed allocation leaves
    // pointer and capacity matching.
    if (mbInfo_) AlignedFree(mbInfo_);
    mbInfo_ = static_cast<stMBInfo*>(m);
    mbInfoCapacity_ = uint32_t(need);
  }
  pictureMacroblocks_ = uint32_t(need);
  return true;
}

void MpegVideoDecoder::writePictureInfo(stPictureInfo* info) {
  const HeaderData& h = parser_->Data();
  const auto& pc = h.picture_coding_extension;
  const bool field = pc.picture_structure != kFramePicture;
  if (info) {
    info->horizontal_size = h.sequence_header.horizontal_size;
    info->vertical_size = h.sequence_header.vertical_size;
    info->aspect_ratio_information = h.sequence_header.aspect_ratio_information;
    info->frame_rate_code = h.sequence_header.frame_rate_code;
    // Without a sequence extension this reports 0, although the parser's MPEG-1 default is 1.
    info->progressive_sequence = h.sequence_extension.present ? h.sequence_extension.progressive_sequence : 0;
    const bool display = h.sequence_display_extension.present;
    info->display_horizontal_size = display ? h.sequence_display_extension.display_horizontal_size : 0;
    info->display_vertical_size = display ? h.sequence_display_extension.display_vertical_size : 0;
    info->temporal_reference = h.picture_header.temporal_reference;
    info->picture_coding_type = h.picture_header.picture_coding_type;
    info->top_field_first = pc.present ? (field ? 1 : pc.top_field_first) : 0;
    info->repeat_first_field = pc.present ? pc.repeat_first_field : 0;
    info->progressive_frame = pc.present ? pc.progressive_frame : 0;
    info->forward_reference_index = uint32_t(pictures_->GetForwardRefIndex());
    info->backward_reference_index = uint32_t(pictures_->GetBackwardRefIndex());
  }
  pictureCodingType_ = h.picture_header.picture_coding_type;
  temporalReference_ = h.picture_header.temporal_reference;
  repeatFirstField_ = pc.repeat_first_field;
  progressiveFrame_ = pc.progressive_frame;
  topFieldFirst_ = field ? 1 : pc.top_field_first;
  fieldPicture_ = field ? 1 : 0;
}

// Setting state_ to 1 withdraws the finished picture, so the caller has to fetch it before the
// next Process call. The flags are cleared before parsing, so a broken header leaves decoding off.
int32_t MpegVideoDecoder::parseHeader(const uint8_t* element, uint32_t length) {
  state_ = 1;
  const uint32_t code = be32(element);
  if (code == kPictureStartCode) decodable_ = false;
  if (code == kSequenceHeaderCode) sequenceReady_ = false;
  return parser_->ParseHeader(element, length) ? 0 : -1;
}

bool MpegVideoDecoder::addSlice(const uint8_t* element, uint32_t length, uint32_t firstAddress) {
  if (sliceListCount_ == sliceListCapacity_) {
    const uint32_t capacity = sliceListCapacity_ ? sliceListCapacity_ * 2 : 256;
    // Each result is stored at once, since a successful realloc has already released the old
    // block. The capacity is raised only when all four arrays have grown; until then the old,
    // smaller figure holds for each of them.
    auto* e = static_cast<const uint8_t**>(realloc(sliceElements_, capacity * sizeof(*sliceElements_)));
    if (e) sliceElements_ = e;
    auto* l = static_cast<uint32_t*>(realloc(sliceLengths_, capacity * sizeof(uint32_t)));
    if (l) sliceLengths_ = l;
    auto* f = static_cast<uint32_t*>(realloc(sliceFirst_, capacity * sizeof(uint32_t)));
    if (f) sliceFirst_ = f;
    auto* n = static_cast<uint32_t*>(realloc(sliceEnds_, capacity * sizeof(uint32_t)));
    if (n) sliceEnds_ = n;
    if (!e || !l || !f || !n) return false;
    sliceListCapacity_ = capacity;
  }
  sliceElements_[sliceListCount_] = element;
  sliceLengths_[sliceListCount_] = length;
  sliceFirst_[sliceListCount_] = firstAddress;
  ++sliceListCount_;
  return true;
}

int32_t MpegVideoDecoder::decodeCollected() {
  const uint32_t n = sliceListCount_;
  if (n == 0) return 0;
  // Each slice stops where the next one it is dispatched with begins.
  for (uint32_t i = 0; i < n; ++i) sliceEnds_[i] = i + 1 < n ? sliceFirst_[i + 1] : 0xFFFFFFFFu;
  // Slices starting at macroblocks 0, 45 and 90 have been given the ends 45, 90 and 0xFFFFFFFF,
  // the last being beyond any address.
  batch_.elements = sliceElements_;
  batch_.lengths = sliceLengths_;
  batch_.endAddresses = sliceEnds_;
  batch_.count = n;
  batch_.header = &parser_->Data();
  batch_.pictures = pictures_;
  batch_.mbInfo = mbInfo_;
  batch_.next.store(0, std::memory_order_relaxed);
  // The workers (no more than there are slices besides the caller's first) and this thread
  // take the slices one at a time; the workers see the batch through the task hand-off.
  const uint32_t helpers = std::min(sliceCount_ - 1, n - 1);
  int32_t result = 0;
  uint32_t started = 0;
  // With 8 slice decoders and 3 slices, min(7, 2) = 2 workers are started and the calling thread
  // is the third.
  for (uint32_t i = 0; i < helpers; ++i) {
    tasks_[i] = {slices_[i], &batch_};
    if (job_->AddTask(0, &tasks_[i]) != 0) {
      result = -1;
      break;
    }
    ++started;
  }
  // The calling thread uses the last decoder and task; the helpers use indices below it, so no
  // decoder serves two threads.
  tasks_[sliceCount_ - 1] = {slices_[sliceCount_ - 1], &batch_};
  SliceDecoder::TaskProc(&tasks_[sliceCount_ - 1]);
  // The workers read batch_ and the input bytes, so they must finish before Process unlocks the
  // buffer or fills the next batch.
  if (started > 0 && job_->WaitForCompletion(0) != 0) result = -1;
  return result;
}

// Returns 0 when a picture is complete, 1 when more data is needed, -1 for a header or slice
// failure, -2 when the slice list cannot grow, -3 when the input is refused and -4 when not ready.
// Bytes after a finished picture stay held, so calling again with null data goes on with them.
int32_t MpegVideoDecoder::Process(const uint8_t* data, uint32_t length, stPictureInfo* pictureInfo,
                                  bool* newPicture) {
  if (!ready_) return -4;
  if (newPicture) *newPicture = false;
  if (!data) length = 0;
  int r = input_->Lock(data, length);
  if (r == -2 && length <= kInputCapacity && !input_->HasElement()) {
    // The held bytes hold no element and leave no room (garbage, a lost start code): they are
    // dropped but their last three, so that decoding resumes at the next start code instead
    // of refusing every later chunk.
    input_->DropAllButTail();
    r = input_->Lock(data, length);
  }
  if (r != 0) return -3;
  int32_t result = 0;
  for (;;) {
    const uint8_t* element = nullptr;
    uint32_t size = 0;
    if (input_->GetElement(&element, &size) != 0) {
      input_->Unlock();
      return 1;
    }
    const uint32_t start = be32(element);
    // An element ends with the start code of the one after it, so the last four bytes tell what
    // follows without fetching it.
    uint32_t next = be32(element + size - 4);
    const HeaderData& h = parser_->Data();
    // Counting restarts at a picture header unless a first field is waiting, so both fields of a
    // pair add up to one size.
    if (start == kPictureStartCode && !h.first_field_pending) codedSize_ = size;
    else codedSize_ += size;

    if (!IsSliceStartCode(start)) {
      if (parseHeader(element, size) != 0) {
        input_->Unlock();
        return -1;
      }
      if (IsSliceStartCode(next) && h.sequence_header.present) {
        // The last header before the picture data.
        setPictureInfo();
        if (!h.second_field) {
          if (newPicture) *newPicture = true;
          writePictureInfo(pictureInfo);
        }
      }
      continue;
    }

    // Slices that cannot be decoded are still walked through, so that the end of the picture is
    // found.
    const bool decoding = sequenceReady_ && decodable_;
    bool ended = false;
    if (sliceCount_ < 2) {
      ended = !IsSliceStartCode(next);
      uint32_t first = 0;
      if (decoding && SliceDecoder::FirstMacroblockAddress(element, size, h, &first) &&
          int64_t(first) > lastSliceStart_) {
        lastSliceStart_ = first;
        const int d = slices_[0]->DecodeSlice(element, size, h, *pictures_, mbInfo_);
        if (d == -1) result = -1;
        if (d == 1) ended = true;
      }
    } else {
      // The picture's slices as one batch; a slice that does not start above the last one
      // taken is dropped.
      sliceListCount_ = 0;
      bool grown = true, exhausted = false;
      // Slices starting at 0, 45, 45 and 90 are taken as 0, 45 and 90. After a failed growth later
      // slices are ignored, but those already listed are still decoded.
      auto take = [&](const uint8_t* e, uint32_t n) {
        uint32_t first = 0;
        if (!decoding || !SliceDecoder::FirstMacroblockAddress(e, n, h, &first) || int64_t(first) <= lastSliceStart_)
          return;
        if (grown && !addSlice(e, n, first)) {
          grown = false;
          result = -2;
        }
        if (grown) lastSliceStart_ = first;
      };
      take(element, size);
      while (IsSliceStartCode(next)) {
        // The rest of the picture has not arrived. The slices gathered so far are decoded and
        // state_ stays 1; lastSliceStart_ is kept, so the next call can go on with the later
        // slices.
        if (input_->GetElement(&element, &size) != 0) {
          result = -1;
          exhausted = true;
          break;
        }
        codedSize_ += size;
        take(element, size);
        next = be32(element + size - 4);
      }
      // Must come before Unlock, whose memmove may overwrite the bytes the list points to.
      if (decoding && decodeCollected() != 0) result = -1;
      if (exhausted) {
        input_->Unlock();
        return result;
      }
      ended = true;
    }
    if (!ended) continue;
    // A frame, or the second field of a pair, is complete (decoded or not: the owner's
    // Retrieve keeps the display order in step either way).
    if (h.picture_coding_extension.picture_structure == kFramePicture || h.second_field) {
      // A first field does not get here; the loop goes on to the headers of its partner. The
      // result can be -1 from a damaged slice although the picture is complete and can be
      // retrieved.
      state_ = 2;
      lastCodedSize_ = codedSize_;
      input_->Unlock();
      return result;
    }
  }
}

int32_t MpegVideoDecoder::Retrieve(uint8_t** buffer, uint32_t* size, uint32_t* temporalReference, bool* skipped) {
  if (buffer) *buffer = nullptr;
  if (size) *size = 0;
  if (skipped) *skipped = false;
  if (state_ != 2) return 1;
  uint32_t tr = 0;
  bool skip = false;
  // A low-delay stream has no B pictures, so its pictures need no reordering for display.
  const PicturePlanes p = parser_->Data().sequence_extension.low_delay ? pictures_->GetLowDelayDisplayBuffer(&tr, &skip)
                                                                       : pictures_->GetDisplayBuffer(&tr, &skip);
  if (skipped) *skipped = skip;
  if (!p.y) return 1;
  if (buffer) *buffer = p.y;
  // 4:2:0 takes 12 bits per pixel: 720 x 576 gives 622080 bytes, counted from the start of the
  // luma plane.
  if (size) *size = pictures_->Width() * pictures_->Height() * 12 / 8;
  if (temporalReference) *temporalReference = tr;
  return 0;
}

// Gives the picture just decoded, in decoding order, where Retrieve follows display order. mbInfo
// must have room for the macroblocks of a whole frame, even for field pictures.
int32_t MpegVideoDecoder::GetCurrentBuffer(uint8_t** buffer, uint32_t* size, stPicHdrInfo* headerInfo,
                                           stMBInfo* mbInfo, stSEQInfo* sequenceInfo) {
  if (buffer) *buffer = nullptr;
  if (size) *size = 0;
  if (state_ != 2 || !decodable_) return 1;
  if (headerInfo) {
    headerInfo->picture_coding_type = pictureCodingType_;
    headerInfo->temporal_reference = temporalReference_;
    headerInfo->top_field_first = topFieldFirst_;
    headerInfo->repeat_first_field = repeatFirstField_;
    headerInfo->progressive_frame = progressiveFrame_;
    headerInfo->field_picture = fieldPicture_;
  }
  uint32_t tr = 0;
  bool skipped = false;
  const PicturePlanes p = pictures_->GetCurrentBuffer(&tr, &skipped);
  if (!p.y) return 1;
  if (buffer) *buffer = p.y;
  if (size) *size = pictures_->Width() * pictures_->Height() * 12 / 8;
  if (headerInfo) {
    headerInfo->skip = 0;
    headerInfo->coded_size = lastCodedSize_;
  }
  const HeaderData& h = parser_->Data();
  if (mbInfo && mbInfo_) {
    // The macroblocks of the picture as its buffers were sized (the size of the stream's
    // headers since then does not matter).
    // The decoder writes only the source words of a record (the rest of its own array stays
    // zero from the allocation): those are copied and cleared, the rest of the caller's
    // records zero-filled, which gives the copy of the whole records with a fraction of the
    // memory traffic.
    const size_t n = std::min(pictureMacroblocks_, mbInfoCapacity_);
    // This relies on the layout of stMBInfo: each field the decoder writes must stand before
    // forward_count, or it would be neither copied nor cleared.
    constexpr size_t kWritten = offsetof(stMBInfo, forward_count);
    memset(mbInfo, 0, n * sizeof(stMBInfo));
    for (size_t i = 0; i < n; ++i) {
      memcpy(&mbInfo[i], &mbInfo_[i], kWritten);
      // Clearing keeps these values out of the next picture, and also means that a second call for
      // the same picture returns zeros.
      memset(&mbInfo_[i], 0, kWritten);
    }
  }
  if (sequenceInfo && pictureCodingType_ == kPictureI) {
    const auto& d = h.sequence_display_extension;
    // Without a display extension the colour fields are reported as 0, not as the parser's default
    // matrix_coefficients of 5.
    const bool display = d.present;
    *sequenceInfo = {display ? d.video_format : 0,
                     0,
                     display ? d.colour_primaries : 0,
                     display ? d.transfer_characteristics : 0,
                     display ? d.matrix_coefficients : 0,
                     0,
                     0,
                     h.group_of_pictures_header.closed_gop,
                     h.sequence_extension.progressive_sequence};
  }
  return 0;
}

}  // namespace Pelkin
