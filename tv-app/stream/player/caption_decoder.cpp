#include "tv-app/stream/player/caption_decoder.h"

#include <new>

ICaptionDecoder* ICaptionDecoder::CreateInstance() { return new (std::nothrow) CCaptionDecoderKelvanei(); }

StreamResult ICaptionDecoder::DestroyInstance(ICaptionDecoder* decoder) {
  delete decoder;
  return MakeStreamSuccess(kModuleAvPlayer, 0);
}

StreamResult CCaptionDecoderKelvanei::Present(IMediaSample* sample) {
  if (!sample) return MakeStreamError(kModuleAvPlayer, kCodeInvalidArgument);
  IMediaBuffer* buffer = nullptr;
  StreamResult r = sample->GetBuffer(&buffer);
  if (StreamFailed(r) || !buffer) return StreamFailed(r) ? r : MakeStreamError(kModuleRoot, kCodeNotFound);
  uint8_t* data = nullptr;
  size_t max = 0, length = 0;
  r = buffer->Lock(&data, &max, &length);
  if (StreamSucceeded(r)) {
    ReceivePesPacketFrom_kelvane_lt_qv_stream(data, length, stream_kind, segment_filter);
    buffer->Unlock();
  }
  buffer->Release();
  return r;
}
