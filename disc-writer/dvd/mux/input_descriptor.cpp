/*
 * Builds input descriptors, running type detection only when the first constructor is given an
 * unknown kind.
 */
#include "disc-writer/dvd/mux/input_descriptor.h"

#include "disc-writer/dvd/mux/detect_file_type.h"

stMultiPlexInputFile::stMultiPlexInputFile(CFileWrapper* stream_, MPB_MPINPUT_TYPE kind, ETM_ENCTYP mux_kind_,
                                           int32_t* status, uint32_t stream_number_, ETM_FILETYP hint)
    : stream(stream_), input_kind(kind), mux_kind(mux_kind_), stream_number(stream_number_) {
  int32_t r = kMuxOk;
  if (input_kind == MPB_MPINPUT_UNKNOWN) {
    // Detection is handed this descriptor itself, so the stream and the numbers must be set before
    // it runs. Its kind is stored whatever r reports.
    const CDetectFileType detected(this, &r, hint);
    input_kind = detected;
  }
  if (status) *status = r;
}

stMultiPlexInputFile::stMultiPlexInputFile(void* user_, CFileWrapper* stream_, MPB_MPINPUT_TYPE kind,
                                           ETM_ENCTYP mux_kind_, uint32_t stream_number_)
    : stream(stream_), input_kind(kind), mux_kind(mux_kind_), stream_number(stream_number_), user(user_) {}
