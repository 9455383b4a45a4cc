// stands in for: disc-writer/video-transcoder/encoder/gop_loop.cpp
// The MPEG-2 encoder's GOP planning and encode loop, for I pictures only: the picture store,
// the picture-type table, and the picture-type entry coding each I picture in a GOP of its own
// (a P or B picture gives 1), with MVE_getOutput.
#include <string.h>

#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"

int32_t allocPictureStore(stMpegVideoEncoder* h) {
  const size_t frame = size_t(h->fix.width) * h->fix.height * 3 / 2;
  h->store = static_cast<TpictureData_tag*>(mie_calloc(3, sizeof(TpictureData_tag)));
  if (!h->store) return -1;
  for (int i = 0; i < 3; ++i) {
    TpictureData_tag& p = h->store[i];
    p.buffer = static_cast<uint8_t*>(AlignedCalloc(frame + 16, 16));
    if (!p.buffer) return -1;
    p.Y = p.buffer;
    p.Cb = p.Y + size_t(h->fix.width) * h->fix.height;
    p.Cr = p.Cb + size_t(h->fix.chrom_width) * (h->fix.height / 2);
  }
  h->current = &h->store[0];
  h->prediction = &h->store[1];
  h->reconstructed = &h->store[2];
  return 0;
}

void allFree(stMpegVideoEncoder* h) {
  if (h->store)
    for (int i = 0; i < 3; ++i) AlignedFree(h->store[i].buffer);
  mie_free(h->store);
  h->store = h->current = h->prediction = h->reconstructed = nullptr;
  mie_free(h->pict_table);
  h->pict_table = nullptr;
}

int32_t* PicTypeTbl_Create(int32_t count) {
  return static_cast<int32_t*>(mie_calloc(size_t(count > 0 ? count : 1), sizeof(int32_t)));
}

void PicTypeTbl_Init(stMpegVideoEncoder* h, int32_t* table, int32_t N, int32_t) {
  for (int32_t i = 0; i < N && i < h->N_max; ++i) table[i] = i == 0 ? 1 : (i % h->M == 0 ? 2 : 3);
}

namespace {
int32_t count_type(const int32_t* table, int32_t N, int32_t type) {
  int32_t n = 0;
  for (int32_t i = 0; table && i < N; ++i) n += table[i] == type;
  return n;
}
}  // namespace

int32_t PicTypeTbl_GetIPicNum(const int32_t* table, int32_t N) { return count_type(table, N, 1); }
int32_t PicTypeTbl_GetPPicNum(const int32_t* table, int32_t N) { return count_type(table, N, 2); }
int32_t PicTypeTbl_GetBPicNum(const int32_t* table, int32_t N) { return count_type(table, N, 3); }
void ChangePictureTable(stMpegVideoEncoder* h) { PicTypeTbl_Init(h, h->pict_table, h->N, h->req.close_gop); }

bool StreamBegun(const stMpegVideoEncoder* h) { return h->coded_pictures >= h->N - h->M + 1; }

int32_t MVE_makeGOP_with_pictType_with_MBInfo(stMpegVideoEncoder* h, const uint8_t* picture, uint8_t** data,
                                              uint32_t* length, const stPicHdrInfo* header, const stMBInfo* mbInfo,
                                              const stSEQInfo* seqInfo, int32_t averageBits, int32_t pictureBits) {
  if (!h || h->state != 1) return MVE_ERR_STATE;
  if (!picture || (reinterpret_cast<uintptr_t>(picture) & 15) || !header) return MVE_ERR_VALUE;
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (header->picture_coding_type != 1) return MVE_ERR_VALUE;
  h->source_mbinfo = mbInfo;
  if (seqInfo) {
    h->seq_info = *seqInfo;
    h->has_seq_info = 1;
  }
  h->output_failed = 0;
  TpictureData_tag* cur = h->current;
  convertInputToYUV420(h->input_format, picture, cur->Y, cur->Cb, cur->Cr, h->fix.width, h->fix.height);
  cur->temporal_reference = int32_t(header->temporal_reference);
  cur->picture_coding_type = 1;
  cur->average_bits = averageBits;
  cur->picture_bits = pictureBits;
  _mpeg_enc_dyn_params& d = h->dyn;
  d.temporal_reference = int32_t(header->temporal_reference);
  d.picture_coding_type = 1;
  d.f_code[0][0] = d.f_code[0][1] = d.f_code[1][0] = d.f_code[1][1] = 15;
  d.picture_structure = 3;
  d.progressive_frame = h->progressive_sequence ? 1 : int32_t(header->progressive_frame);
  d.repeat_first_field = d.progressive_frame ? int32_t(header->repeat_first_field) : 0;
  d.top_field_first = (h->progressive_sequence && !d.repeat_first_field) ? 0 : int32_t(header->top_field_first);
  d.frame_pred_frame_dct = d.progressive_frame ? 1 : h->frame_pred_dct_tab[0];
  d.q_scale_type = h->qscale_tab[0];
  d.intra_vlc_format = h->intravlc_tab[0];
  d.alternate_scan = h->altscan_tab[0];
  h->skipped_pictures = 0;
  for (int32_t k = 0; k < h->fix.mb_count; ++k) {
    memset(&h->mbi[k], 0, sizeof(mbinfo));
    h->mbi[k].mb_type = kMbIntra;
  }
  rc_init_GOP(h, 0, 0);
  putgophdr(h, h->coded_pictures, h->coded_pictures == 0);
  predict_picture(h, nullptr, nullptr, h->prediction, 0, h->mbi);
  dct_type_estimation(h, h->prediction, cur, h->mbi);
  transform(h, h->prediction, cur, h->mbi, h->blocks);
  putpict(h, cur);
  iquant_transform(h, h->prediction, h->reconstructed);
  ++h->coded_pictures;
  alignbits(h);
  if (h->output_failed) {
    h->output_failed = 0;
    return MVE_ERR_MEMORY;
  }
  return MVE_OK;
}

int32_t MVE_makeGOP_with_pictType(stMpegVideoEncoder* h, const uint8_t* picture, uint8_t** data, uint32_t* length,
                                  const stPicHdrInfo* header, int32_t averageBits, int32_t pictureBits) {
  return MVE_makeGOP_with_pictType_with_MBInfo(h, picture, data, length, header, nullptr, nullptr, averageBits,
                                               pictureBits);
}

int32_t MVE_getOutput(stMpegVideoEncoder* h, uint8_t** data, uint32_t* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (!h || !h->bits) return MVE_OK;
  alignbits(h);
  if (data) *data = h->output + h->dyn.write_position;
  if (length) *length = uint32_t(h->dyn.unit_bytes);
  h->dyn.write_position = 0;
  h->dyn.unit_bytes = 0;
  return MVE_OK;
}
