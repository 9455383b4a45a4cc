// The program-stream multiplexer's shared kinds and result codes.
#pragma once

#include <cstdint>

// What an input of the multiplexer holds.
typedef uint32_t MPB_MPINPUT_TYPE;
enum : MPB_MPINPUT_TYPE {
  MPB_MPINPUT_UNKNOWN = 0,  // not given: the descriptor runs the input type detection
  MPB_MPINPUT_MPEG1VIDEO = 1,
  MPB_MPINPUT_MPEG2VIDEO = 2,
  MPB_MPINPUT_MPEGAUDIO = 3,  // Layer I or II
  MPB_MPINPUT_AC3 = 4,
  MPB_MPINPUT_LPCM_LE = 5,  // WAV file or raw little-endian samples
  MPB_MPINPUT_LPCM_BE = 6,  // AIFF file or raw big-endian samples
  MPB_MPINPUT_SUBPICTURE = 7,
};

// The multiplex kind: 1 to 5 the Video CD family, 6 to 11 the DVD family; 8 is DVD-VR.
typedef uint32_t ETM_ENCTYP;
enum : ETM_ENCTYP { ETM_ENCTYP_DVDVR = 8 };
inline bool EtmIsVideoCdKind(ETM_ENCTYP kind) { return kind >= 1 && kind <= 5; }
inline bool EtmIsDvdKind(ETM_ENCTYP kind) { return kind >= 6 && kind <= 11; }

// The category of an input as the type detection finds it.
typedef uint32_t ETM_FILETYP;
enum : ETM_FILETYP { ETM_FILETYP_NONE = 0, ETM_FILETYP_VIDEO = 1, ETM_FILETYP_AUDIO = 2, ETM_FILETYP_SUBPICTURE = 8 };

// System stream kinds of the MPEG file analysis.
typedef uint32_t ETM_SYSSTRMTYP;
enum : ETM_SYSSTRMTYP {
  ETM_SYSSTRM_ELEMENTARY = 0,
  ETM_SYSSTRM_MPEG1 = 1,
  ETM_SYSSTRM_MPEG2 = 2,
  ETM_SYSSTRM_AVI = 50,
  ETM_SYSSTRM_QUICKTIME = 100,
  ETM_SYSSTRM_QUICKTIME_REF = 101,
};

// Audio formats.
typedef uint32_t ETM_AUDFORMATTYP;
enum : ETM_AUDFORMATTYP {
  ETM_AUDFMT_NONE = 0,
  ETM_AUDFMT_LPCM = 1,
  ETM_AUDFMT_MPEG1 = 2,
  ETM_AUDFMT_MPEG2EXT = 3,
  ETM_AUDFMT_AC3 = 4,
  ETM_AUDFMT_WAV = 5,
  ETM_AUDFMT_AIFF = 6,
  ETM_AUDFMT_DTS = 7,
  ETM_AUDFMT_SDDS = 8,
};

// TV systems: 525 lines and 625 lines.
typedef uint32_t ETM_TVSYSTYP;
enum : ETM_TVSYSTYP { ETM_TVSYS_NTSC = 1, ETM_TVSYS_PAL = 2 };

// How far the core is with a stream.
typedef uint32_t MPB_MPPROCFINISH_FLAGS;
enum : MPB_MPPROCFINISH_FLAGS { MPB_PROC_RUNNING = 0, MPB_PROC_FINISHING = 1, MPB_PROC_FINISHED = 2 };

// Results of the multiplexer's classes (signed 32-bit).
enum : int32_t {
  kMuxOk = 0,
  kMuxFailed = -1,          // a short read or write, a read of bytes already dropped
  kMuxParamErr = -50,       // wrong input for the operation
  kMuxNoMemory = -108,
  kMuxNullArgument = -114,
  kMuxCopyRefused = -1301,  // the copy's target is present
  kMuxMoreData = 0x7FFF,    // the buffer ends inside the structure
  kMuxInvalid = 0xFFFF,     // no handle, a bad structure, a kind that does not fit
};

// The largest signed 64-bit value: the size of a stream whose end is not known yet.
inline constexpr int64_t kMuxUnknownSize = INT64_MAX;
