/*
 * Connects the platform layer's decoders, output controls and recorders to the audio, video and
 * caption handlers. A decoder's report passes through a small listener object to its handler,
 * which stores the values under a data mutex and then posts kNoteDecoderInfo, so that observers
 * can query them. Audio and video ask the layer for a decoder when a stream of another media type
 * is selected and give it up on stop; the caption handler works with one set by its subclass. init
 * comes first, because it makes the listener that is registered with the decoder.
 */
#include "tv-app/receiver/core/core_media_pes_handlers.h"

#include <string.h>

#include <new>

namespace {

// Takes the pointer by reference so that the caller's field becomes null too. Releasing the same
// field again, as the destructor does after fin, then has no effect.
template <class T>
void releaseRef(T*& object) {
  if (object != nullptr) object->release();
  object = nullptr;
}

}  // namespace

void CCoreAudioPesHandlerDecoderEventListener::notifyChannelInfo(VantorAudioChannelInfo info) {
  handler_->notifyChannelInfo(info);
}

void CCoreVideoPesHandlerDecoderEventListener::notifyPictureInfo(const CVantorVideoPictureInfo* info) {
  handler_->notifyPictureInfo(info);
}

void CCoreCaptionPesHandlerDecoderEventListener::notifyLanguageInfo(VantorCaptionLanguage* languages,
                                                                     uint8_t count) {
  handler_->notifyLanguageInfo(languages, count);
}

// ---- audio ----

CCoreAudioPesHandler::~CCoreAudioPesHandler() {
  releaseDecoder();
  // fin leaves the output control alone; it is given up here or in unsetPDLayer.
  releaseRef(output_);
  delete listener_;
}

uint32_t CCoreAudioPesHandler::init() {
  const uint32_t result = CCorePesHandlerBase::init();
  if (core_failed(result)) return result;
  listener_ = new (std::nothrow) CCoreAudioPesHandlerDecoderEventListener(this);
  // The base init has to come before this, because the notifications are built with the interface
  // object it creates.
  if (listener_ == nullptr || core_failed(createNotifications())) {
    fin();
    return kCoreNoMemory;
  }
  return 0;
}

uint32_t CCoreAudioPesHandler::fin() {
  // Stopped first, while the decoder and its listener still exist.
  if (isStarted()) stop();
  // The decoder knows the listener as its observer, so it is released before the listener is
  // deleted.
  releaseDecoder();
  delete listener_;
  listener_ = nullptr;
  destroyNotifications();
  return CCorePesHandlerBase::fin();
}

uint32_t CCoreAudioPesHandler::setPDLayer(IPDLayer* layer) {
  // The base stores the layer before the checks below, so queryDecoder sees the new layer even
  // when this call answers an error.
  CCorePesHandlerBase::setPDLayer(layer);
  if (layer == nullptr) return kCoreEmptyArgument;
  if (recorder_ != nullptr) return kPesMissing;
  IPDRecorder* recorder = nullptr;
  if (!core_failed(layer->queryIPDRecorder(&recorder))) recorder_ = recorder;
  if (output_ != nullptr) return kPesMissing;
  IPDAudioOutControl* output = nullptr;
  const uint32_t result = layer->queryIPDAudioOutControl(&output);
  if (core_failed(result)) return result;
  output_ = output;
  return 0;
}

uint32_t CCoreAudioPesHandler::unsetPDLayer() {
  {
    CLLocker guard(getLock());
    releaseRef(output_);
    releaseDecoder();
    releaseRecorder();
  }
  return CCorePesHandlerBase::unsetPDLayer();
}

void CCoreAudioPesHandler::releaseDecoder() { releaseRef(decoder_); }

uint32_t CCoreAudioPesHandler::stop() {
  // Called before the guard is taken: the base locks for itself and must wait for the PMT
  // dispatcher without the lock. It also needs the decoder still held, to set its PID to none.
  const uint32_t result = CCorePesHandlerBase::stop();
  CLLocker guard(getLock());
  // With the type back at none, the next selection of a real media type counts as a change and
  // makes setCurrentComponent query a decoder again. If the old type stayed, selecting the same
  // type would go on without one.
  media_type_ = kMediaTypeNone;
  releaseDecoder();
  return result;
}

uint32_t CCoreAudioPesHandler::queryDecoder(VantorMediaType type) {
  CLLocker guard(getLock());
  // The old decoder goes first, so at most one is held. If the query then fails, none is left, and
  // setCurrentComponent resets the media type to match.
  releaseDecoder();
  if (type == kMediaTypeNone) return 0;
  if (layer_ == nullptr) return kPesNoDecoder;
  IPDAudioDecoder* decoder = nullptr;
  const uint32_t result = layer_->queryIPDAudioDecoder(type, &decoder);
  if (core_failed(result)) return result;
  // A query can succeed and still deliver no decoder; this is answered as an error so that the
  // caller does not record the type as served.
  if (decoder == nullptr) return kPesNoDecoder;
  decoder_ = decoder;
  decoder_->addObserver(listener_);
  return result;
}

uint32_t CCoreAudioPesHandler::setPidListToRecorder(uint32_t count, uint16_t* pids) {
  // A recorder is optional, so having none counts as success.
  return recorder_ != nullptr ? recorder_->setAudioPid(count, pids) : 0;
}

uint32_t CCoreAudioPesHandler::getAudioChannelInfo(VantorAudioChannelInfo* info) {
  if (info == nullptr) return kPesAudioInfoEmpty;
  CLLocker guard(&data_lock_);
  *info = channel_info_;
  return 0;
}

uint32_t CCoreAudioPesHandler::setDualMono(VantorDualMonoMode mode) {
  // Keeps stop and queryDecoder from releasing the decoder during the call.
  CLLocker guard(getLock());
  if (decoder_ == nullptr) return kPesNoDecoder;
  return decoder_->setDualMono(mode);
}

uint32_t CCoreAudioPesHandler::setNeedsDisplay(bool on) {
  if (output_ == nullptr) return kPesNoDecoder;
  return output_->setNeedsDisplay(static_cast<IPDAudioOutControl::eControlType>(kPesDisplayControl), on);
}

void CCoreAudioPesHandler::notifyChannelInfo(VantorAudioChannelInfo info) {
  {
    CLLocker guard(&data_lock_);
    channel_info_ = info;
  }
  // Posted after the data mutex is given up, so a query made in answer to the notification can
  // take it.
  post(kNoteDecoderInfo);
}

// ---- video ----

CCoreVideoPesHandler::~CCoreVideoPesHandler() {
  releaseDecoder();
  releaseRef(output_);
  delete listener_;
}

uint32_t CCoreVideoPesHandler::init() {
  const uint32_t result = CCorePesHandlerBase::init();
  if (core_failed(result)) return result;
  listener_ = new (std::nothrow) CCoreVideoPesHandlerDecoderEventListener(this);
  if (listener_ == nullptr || core_failed(createNotifications())) {
    fin();
    return kCoreNoMemory;
  }
  return 0;
}

uint32_t CCoreVideoPesHandler::fin() {
  if (isStarted()) stop();
  releaseDecoder();
  delete listener_;
  listener_ = nullptr;
  destroyNotifications();
  return CCorePesHandlerBase::fin();
}

uint32_t CCoreVideoPesHandler::setPDLayer(IPDLayer* layer) {
  CCorePesHandlerBase::setPDLayer(layer);
  if (layer == nullptr) return kCoreEmptyArgument;
  // The output control is asked for before the recorder, the other way round from audio. With only
  // a recorder held, for example, the output control is still taken before kPesMissing is
  // answered.
  if (output_ != nullptr) return kPesMissing;
  IPDVideoOutControl* output = nullptr;
  if (!core_failed(layer->queryIPDVideoOutControl(&output))) output_ = output;
  if (recorder_ != nullptr) return kPesMissing;
  IPDRecorder* recorder = nullptr;
  if (!core_failed(layer->queryIPDRecorder(&recorder))) recorder_ = recorder;
  return 0;
}

uint32_t CCoreVideoPesHandler::unsetPDLayer() {
  {
    CLLocker guard(getLock());
    releaseRef(output_);
    releaseDecoder();
    releaseRecorder();
  }
  return CCorePesHandlerBase::unsetPDLayer();
}

void CCoreVideoPesHandler::releaseDecoder() { releaseRef(decoder_); }

uint32_t CCoreVideoPesHandler::stop() {
  const uint32_t result = CCorePesHandlerBase::stop();
  CLLocker guard(getLock());
  // As for audio, this makes the next selection query a decoder anew.
  media_type_ = kMediaTypeNone;
  releaseDecoder();
  return result;
}

uint32_t CCoreVideoPesHandler::queryDecoder(VantorMediaType type) {
  CLLocker guard(getLock());
  releaseDecoder();
  if (type == kMediaTypeNone) return 0;
  if (layer_ == nullptr) return kPesNoDecoder;
  IPDVideoDecoder* decoder = nullptr;
  const uint32_t result = layer_->queryIPDVideoDecoder(type, &decoder);
  if (core_failed(result)) return result;
  if (decoder == nullptr) return kPesNoDecoder;
  decoder_ = decoder;
  decoder_->addObserver(listener_);
  return result;
}

uint32_t CCoreVideoPesHandler::setPidListToRecorder(uint32_t count, uint16_t* pids) {
  return recorder_ != nullptr ? recorder_->setVideoPid(count, pids) : 0;
}

uint32_t CCoreVideoPesHandler::getVideoPictureInfo(CVantorVideoPictureInfo* info) {
  if (info == nullptr) return kPesVideoInfoEmpty;
  CLLocker guard(&data_lock_);
  *info = picture_info_;
  return 0;
}

uint32_t CCoreVideoPesHandler::setNeedsDisplay(bool on) {
  if (output_ == nullptr) return kPesNoDecoder;
  return output_->setNeedsDisplay(static_cast<IPDVideoOutControl::eControlType>(kPesDisplayControl), on);
}

void CCoreVideoPesHandler::notifyPictureInfo(const CVantorVideoPictureInfo* info) {
  // A report without data keeps the last picture info and posts nothing.
  if (info == nullptr) return;
  {
    CLLocker guard(&data_lock_);
    picture_info_ = *info;
  }
  post(kNoteDecoderInfo);
}

// ---- caption ----

CCoreCaptionPesHandler::~CCoreCaptionPesHandler() {
  delete listener_;
  delete language_lock_;
}

uint32_t CCoreCaptionPesHandler::init() {
  const uint32_t result = CCorePesHandlerBase::init();
  if (core_failed(result)) return result;
  current_language_ = 0xFF;
  language_count_ = 0;
  language_lock_ = new (std::nothrow) CLMutex();
  listener_ = new (std::nothrow) CCoreCaptionPesHandlerDecoderEventListener(this);
  // The allocations are checked together; fin copes with whichever of them is null.
  if (language_lock_ == nullptr || listener_ == nullptr || core_failed(createNotifications())) {
    fin();
    return kCoreNoMemory;
  }
  return 0;
}

uint32_t CCoreCaptionPesHandler::fin() {
  // Stopping ends the PMT updates, which can reach notifyLanguageInfo, before the language lock is
  // deleted below.
  if (isStarted()) stop();
  delete listener_;
  listener_ = nullptr;
  destroyNotifications();
  delete language_lock_;
  language_lock_ = nullptr;
  return CCorePesHandlerBase::fin();
}

uint32_t CCoreCaptionPesHandler::setPDLayer(IPDLayer* layer) {
  if (layer == nullptr) return kCoreEmptyArgument;
  if (recorder_ != nullptr) return kPesMissing;
  IPDRecorder* recorder = nullptr;
  if (!core_failed(layer->queryIPDRecorder(&recorder))) recorder_ = recorder;
  // Unlike audio and video, the layer is stored only once the checks have passed, so a null layer
  // or a second call leaves the earlier one in place. It is kept even when no decoder is there to
  // register with.
  CCorePesHandlerBase::setPDLayer(layer);
  if (caption_decoder_ == nullptr) return kPesNoDecoder;
  return caption_decoder_->addObserver(listener_);
}

uint32_t CCoreCaptionPesHandler::unsetPDLayer() {
  {
    CLLocker guard(getLock());
    releaseRecorder();
  }
  return CCorePesHandlerBase::unsetPDLayer();
}

uint32_t CCoreCaptionPesHandler::updateComponents(const CPmt* pmt) {
  const uint32_t result = CCorePesHandlerBase::updateComponents(pmt);
  if (result != 0) return result;
  bool none = false;
  {
    // The selection is read under the lock, but the reset below runs outside it because it posts a
    // notification.
    CLLocker guard(getLock());
    none = getCurrentComponent() == nullptr || getCurrentComponent()->getPID() == kPesPidNone;
  }
  if (none) notifyLanguageInfo(nullptr, 0);
  return 0;
}

void CCoreCaptionPesHandler::notifyLanguageInfo(VantorCaptionLanguage* languages, uint8_t count) {
  if (language_lock_ == nullptr) return;
  {
    CLLocker guard(language_lock_);
    if (count > 2) count = 2;
    if (languages == nullptr) count = 0;
    // Both slots are written each time, so no language of an earlier report remains. A count of 3
    // stores two entries; a count of 1 stores the first and empties the second; a null array
    // empties both and stores 0.
    for (uint8_t i = 0; i < 2; ++i) languages_[i] = i < count ? languages[i] : VantorCaptionLanguage{};
    language_count_ = count;
  }
  post(kNoteDecoderInfo);
}

uint32_t CCoreCaptionPesHandler::getLanguageInfo(VantorCaptionLanguage* languages, uint8_t* count) {
  if (languages == nullptr || count == nullptr || language_lock_ == nullptr) return kPesNoDecoder;
  CLLocker guard(language_lock_);
  // Both entries are copied whatever the count, which is why the caller needs room for two.
  languages[0] = languages_[0];
  languages[1] = languages_[1];
  *count = language_count_;
  return 0;
}

uint32_t CCoreCaptionPesHandler::setNeedsDisplay(bool on) {
  if (caption_decoder_ == nullptr) return kPesNoDecoder;
  return caption_decoder_->setNeedsDisplay(on);
}

uint32_t CCoreCaptionPesHandler::setCurrentLanguageByIndex(uint8_t index) {
  if (caption_decoder_ == nullptr) return kPesNoDecoder;
  current_language_ = index;
  return caption_decoder_->setLanguage(index);
}
