// Pools of the high-profile decoder: pictures with reference counts and reconstructed semaphores,
// image slots whose frame and field views share planes, picture buffers carrying a picture's
// slices to the workers, and per-picture work records. Pools grow and never shrink while the
// picture size stays. Lock order: pictureStateMutex, then bufferMutex, then pictureMutex, then
// the image pool's mutex; reconstructedMutex is taken alone.
#pragma once

#include "tv-app/decoders/h264/hp/hp_types.h"

// Pictures.
PictureManager* AllocatePictureManager(DecoderContext* context, uint32_t widthInMbs, uint32_t frameHeightInMbs);
void FreePictureManager(DecoderContext* context, PictureManager* manager);
int IsSameSizePicture(const PictureManager* manager, uint32_t widthInMbs, uint32_t frameHeightInMbs);
StorablePicture* GetPicture(PictureManager* manager, DecoderContext* context, uint32_t poolKind);
void ReturnPicture(DecoderContext* context, PictureManager* manager, StorablePicture* picture);
int AddRefToStorablePicture(DecoderContext* context, StorablePicture* picture);
void ReleaseStorablePicture(DecoderContext* context, StorablePicture* picture);
void SetPictureIsSkipped(DecoderContext* context, StorablePicture* picture);
void SetPictureIsBroken(DecoderContext* context, StorablePicture* picture);
void SetPictureReconstructed(DecoderContext* context, StorablePicture* picture);
// The luma rows of the picture's own view from the top that its reconstruct task has made final
// (INT32_MAX: all, and at the task's end however it ended), waking the tasks that wait for them.
void PublishRowsReconstructed(StorablePicture* picture, int32_t rows);
// Waits until the first rows luma rows of the reference's view are final: a field of a coded
// frame counts the frame's rows, a frame of two field pictures both fields' rows.
void WaitRowsReconstructed(const StorablePicture* reference, int32_t rows);
int IsPictureReconstructed(DecoderContext* context, StorablePicture* picture);
// Frees a picture that belongs to no pool: semaphore, image, arrays and record.
void free_storable_picture(DecoderContext* context, StorablePicture* picture);

// Motion arrays: 1, or 0 with nothing allocated.
int AllocateReferenceIndex(int8_t** l0, int8_t** l1, size_t size);
int AllocateMotionVectors(int16_t** l0, int16_t** l1, size_t size);
int AllocateRefPicList(uint64_t** l0, uint64_t** l1, size_t size);
void FreeRefenceIndex(int8_t* l0, int8_t* l1);
void FreeMotionVectors(int16_t* l0, int16_t* l1);
void FreeRefPicList(uint64_t* l0, uint64_t* l1);

// Images.
ImageBufferManager* AllocateImageBufferManger();
void FreeImageBufferManager(ImageBufferManager* manager);
int SetImageSize(ImageBufferManager* manager, int32_t width, int32_t height);
int IsSameSizeImage(const ImageBufferManager* manager, int32_t width, int32_t height);
ImageView* GetImageForPicture(ImageBufferManager* manager, StorablePicture* picture);
void ReturnImageForPicture(ImageBufferManager* manager, StorablePicture* picture);
int allocateImageBuffer(ImageBuffer* slot, int32_t width, int32_t height);
void freeImageBuffer(ImageBuffer* slot);

// Picture buffers (bufferMutex inside).
int AllocatePictureBufferManager(PictureBufferManager** managerOut, int32_t count);
void FreePictureBufferManager(DecoderContext* context, PictureBufferManager* manager);
PictureBuffer* GetPictureBuffer(DecoderContext* context, PictureBufferManager* manager);
int ReturnPictureBuffer(DecoderContext* context, PictureBufferManager* manager, PictureBuffer* buffer);
// Caller's thread; out of memory is an error exit with code -1.
void InsertSliceToPictureBuffer(DecoderContext* context, PictureBuffer* buffer, const Slice& slice);
// Takes the frame, top field and bottom field of every used frame store into the buffer, each with
// a reference, so that workers can use them after the decoded picture buffer let them go.
void CopyFrameStoresToPictureBuffer(DecoderContext* context, FrameStore* const* stores, int32_t usedCount,
                                    int32_t dpbSize, PictureBuffer* buffer);

// Work records (bufferMutex inside).
int AllocateDecodeParamManager(DecodeParamManager** managerOut, uint32_t widthInMbs, uint32_t heightInMbs,
                               int32_t count);
void FreeDecodeParamManager(DecodeParamManager* manager);
int IsNeedReallocDecodeParam(const DecodeParamManager* manager, uint32_t widthInMbs, uint32_t heightInMbs);
DecodeParam* GetDecodeParam(DecoderContext* context, DecodeParamManager* manager);
int ReturnDecodeParam(DecoderContext* context, DecodeParamManager* manager, DecodeParam* record);
