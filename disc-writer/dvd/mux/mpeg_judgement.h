/* The MPEG file judgement's records and C interface: whether an MPEG file (an MPEG-1 system
 * stream, an MPEG-2 program stream, an elementary video or MPEG audio stream) can go onto a Video
 * CD, a DVD-Video or a DVD-VR disc without re-encoding. The records are in host byte order. */
#ifndef QUARN_DVD_MPEG_JUDGEMENT_H
#define QUARN_DVD_MPEG_JUDGEMENT_H

#include <stdint.h>

#include "disc-writer/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One audio stream of MPEG_STREAM_PROPERTY (16 bytes). */
typedef struct MPEG_AUDIO_PROPERTY {
  uint32_t sampling_frequency;  /* Hz */
  uint8_t coding;               /* DVD-VR audio coding mode */
  uint8_t channel_count_code;   /* channel code, plus the LFE flag for codes below 7 */
  uint8_t frequency_code;       /* fs / 48,000 - 1 */
  uint8_t quantisation_code;    /* sample size / 4 - 4 */
  uint8_t bit_rate_code;
  uint8_t layer;
  uint8_t stream_id;            /* the low byte of the stream id */
  uint8_t reserved[5];
} MPEG_AUDIO_PROPERTY;

/* The stream's properties (176 bytes). */
typedef struct MPEG_STREAM_PROPERTY {
  uint32_t system_kind;  /* 0 elementary, 1 MPEG-1 system, 2 MPEG-2 program stream, 50 AVI, 100/101 QuickTime */
  uint32_t mux_rate;     /* bit/s */
  uint32_t mpeg_version;
  uint32_t horizontal_size;
  uint32_t vertical_size;
  uint32_t aspect_ratio_code;
  uint32_t frame_rate_code;
  int32_t bit_rate;      /* bit/s, -1 unknown */
  uint32_t max_gop;      /* pictures, rounded up */
  uint8_t tv_system;     /* 0 525 lines (frame rate code 4), 1 625 lines (code 3), 255 other */
  uint8_t progressive_sequence;
  uint8_t low_delay;
  uint8_t reserved0;
  uint32_t audio_count;
  uint32_t reserved1;
  MPEG_AUDIO_PROPERTY audio[8];
} MPEG_STREAM_PROPERTY;

/* One audio stream of MPEG_STREAM_PROPERTY2 (24 bytes). */
typedef struct MPEG_AUDIO_PROPERTY2 {
  MPEG_AUDIO_PROPERTY property;
  uint32_t bit_rate;  /* kbit/s */
  uint32_t reserved;
} MPEG_AUDIO_PROPERTY2;

/* The stream's properties with more of the video and each audio stream's bit rate (288 bytes). */
typedef struct MPEG_STREAM_PROPERTY2 {
  uint32_t system_kind;
  uint32_t mux_rate;
  uint32_t mpeg_version;
  uint32_t horizontal_size;
  uint32_t vertical_size;
  uint32_t aspect_ratio_code;
  uint32_t frame_rate_code;
  int32_t bit_rate;
  uint32_t max_gop;
  uint8_t tv_system;
  uint8_t progressive_sequence;
  uint8_t low_delay;
  uint8_t reserved0;
  uint32_t audio_count;
  uint32_t reserved1;
  uint32_t system_kind2;  /* the system kind again */
  uint32_t display_width;
  uint32_t display_height;
  uint32_t picture_period;  /* 90 kHz */
  uint32_t vbv_buffer_size;
  uint32_t chroma_format;
  uint32_t aspect_type;  /* 1 square pixels, 2 4:3, 3 16:9, 0 other */
  uint32_t profile_and_level_indication;
  uint32_t reserved2[4];
  MPEG_AUDIO_PROPERTY2 audio[8];
} MPEG_STREAM_PROPERTY2;

/* The sequence display extension (28 bytes). */
typedef struct MPEG_SEQ_DISP_EXT {
  uint32_t video_format;
  uint32_t colour_description;
  uint32_t colour_primaries;
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  uint32_t display_horizontal_size;
  uint32_t display_vertical_size;
} MPEG_SEQ_DISP_EXT;

#ifdef __cplusplus
class CMpegJudgement;
#else
typedef struct CMpegJudgement CMpegJudgement;
#endif

/* A judgement over the file at path: the analysis status (-114 for a null out); a negative
 * status leaves *judgement null. */
TOLVA_API int32_t CreateCMpegJudgement(const char* path, CMpegJudgement** judgement);
TOLVA_API void DeleteCMpegJudgement(CMpegJudgement* judgement);
/* -114 for null, else 0. */
TOLVA_API int32_t SetPermitDualChannelAudio(CMpegJudgement* judgement, int32_t flag);
/* The largest group of pictures, rounded up; 0 for null. */
TOLVA_API uint32_t MpegJudgementQueryMaxGopSize(CMpegJudgement* judgement);
/* 1 MPEG-1; MPEG-2: 3 field pictures, 1 progressive frames, 2 interlaced frames; 0 otherwise. */
TOLVA_API int32_t MpegJudgementVideoInterlacd(CMpegJudgement* judgement);
/* 0 top field first, 1 bottom field first, -1 for null. */
TOLVA_API int32_t MpegJudgementVideoFieldOrder(CMpegJudgement* judgement);
/* The frame's aspect ratio: 0, 0xFFFF when it has none, -114 for a null argument. */
TOLVA_API int32_t MpegJudgementFrameAspectRatio(CMpegJudgement* judgement, uint32_t* numerator,
                                                uint32_t* denominator);
/* 1 with the extension copied, 0 without one, -114 for a null argument. */
TOLVA_API int32_t MpegJudgementQuerySeqDispExt(CMpegJudgement* judgement, MPEG_SEQ_DISP_EXT* out);
/* vbv_delay of the last picture; 0 for null. */
TOLVA_API uint32_t MpegJudgementQueryVbvDealy(CMpegJudgement* judgement);
/* progressive_sequence of the last sequence; 0 for null. */
TOLVA_API uint32_t MpegJudgementProgressiveSequence(CMpegJudgement* judgement);

#ifdef __cplusplus
}
static_assert(sizeof(MPEG_AUDIO_PROPERTY) == 16);
static_assert(sizeof(MPEG_STREAM_PROPERTY) == 176);
static_assert(sizeof(MPEG_AUDIO_PROPERTY2) == 24);
static_assert(sizeof(MPEG_STREAM_PROPERTY2) == 288);
static_assert(sizeof(MPEG_SEQ_DISP_EXT) == 28);
#endif

#endif
