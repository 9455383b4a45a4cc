// The output list: every picture that will be output, in display order. A picture becomes ready
// when the decoded picture buffer releases it for output and its worker has reconstructed it;
// the caller takes ready pictures from the head. Caller's thread only; readiness reads the
// reconstructed mark under reconstructedMutex. Each entry holds a reference on the picture and
// on each of its fields.
#pragma once

#include "tv-app/decoders/h264/hp/hp_types.h"

OutputList* AllocateOutputList();
void FreeOutputList(OutputList* list);  // releases nothing
// Out of memory is an error exit with code -1.
void InsertOutputList(DecoderContext* context, OutputList* list, StorablePicture* picture);
uint64_t GetOutputSize(DecoderContext* context, OutputList* list);
StorablePicture* GetHeadPicture(DecoderContext* context, OutputList* list);
int RemoveHeadPicture(DecoderContext* context, OutputList* list);
int RemoveDPBPicture(DecoderContext* context, OutputList* list, StorablePicture* picture);
// viewId -1 or all: every entry fixed for good; else the entries of that view.
void FixOutputOrder(OutputList* list, int32_t viewId, int all);
// 1 when the head was released for output and its reconstruction was waited for; *failed is 1
// when that wait failed.
int WaitHeadPicture(OutputList* list, int* failed);
void ClearOutputList(DecoderContext* context, OutputList* list);
void reduceReference(DecoderContext* context, StorablePicture* picture);

// Writers the decoded picture buffer calls to release pictures for output.
void direct_output(DecoderContext* context, StorablePicture* picture, H264HPDecHandler* handle, OutputList* list,
                   OutBuffer* outBuffer);
void write_stored_frame(DecoderContext* context, FrameStore* frameStore, H264HPDecHandler* handle, OutputList* list,
                        OutBuffer* outBuffer);
void write_unpaired_field(DecoderContext* context, FrameStore* frameStore, H264HPDecHandler* handle, OutputList* list);
void flush_direct_output(H264HPDecHandler* handle, OutputList* list, OutBuffer* outBuffer, DecoderContext* context);

OutBuffer* init_out_buffer(OutBuffer* outBuffer);
void clear_out_buffer(DecoderContext* context, OutBuffer* outBuffer);
void uninit_out_buffer(OutBuffer* outBuffer);

// Combines the two fields of a frame store into a frame view (the store's frame), linking the
// frame and its fields. Out of memory is an error exit with code -1.
void dpb_combine_field(DecoderContext* context, FrameStore* frameStore);
