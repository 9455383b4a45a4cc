// The media layers between the PES handler base and the concrete handlers: decoded audio
// (CCoreAudioPesHandler), decoded video (CCoreVideoPesHandler) and caption-type streams
// (CCoreCaptionPesHandler). Each attaches its platform decoder, output control and recorder,
// and reports what the decoder found (type 1 on the handler's centre).
//
// Threads: decoder reports arrive on the decoders' threads without the component lock; the
// values they carry are kept under a data mutex of their own, which queries take too. The
// decoder, output control and recorder pointers change under the component lock.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_pes_handler_base.h"

class CCoreAudioPesHandler;
class CCoreVideoPesHandler;
class CCoreCaptionPesHandler;

// Control type the PES handlers use to show or hide their output.
constexpr int32_t kPesDisplayControl = 0;
constexpr uint32_t kPesAudioInfoEmpty = 0xC0030004u;  // getAudioChannelInfo(null)
constexpr uint32_t kPesVideoInfoEmpty = 0xC0040004u;  // getVideoPictureInfo(null)

class ICoreAudioPesHandler : public ICorePesHandler {
 public:
  virtual uint32_t getAudioChannelInfo(VantorAudioChannelInfo* info) = 0;
  virtual uint32_t setNeedsDisplay(bool on) = 0;
  virtual uint32_t setDualMono(VantorDualMonoMode mode) = 0;
};

class ICoreVideoPesHandler : public ICorePesHandler {
 public:
  virtual uint32_t getVideoPictureInfo(CVantorVideoPictureInfo* info) = 0;
  virtual uint32_t setNeedsDisplay(bool on) = 0;
};

class ICoreCaptionPesHandler : public ICorePesHandler {
 public:
  // languages: room for two entries.
  virtual uint32_t getLanguageInfo(VantorCaptionLanguage* languages, uint8_t* count) = 0;
  virtual uint32_t setNeedsDisplay(bool on) = 0;
  virtual uint32_t setCurrentLanguageByIndex(uint8_t index) = 0;
};

class CCoreAudioPesHandlerDecoderEventListener : public IPDAudioDecoderObserver {
 public:
  explicit CCoreAudioPesHandlerDecoderEventListener(CCoreAudioPesHandler* handler) : handler_(handler) {}
  void notifyChannelInfo(VantorAudioChannelInfo info) override;

 private:
  CCoreAudioPesHandler* handler_;
};

class CCoreVideoPesHandlerDecoderEventListener : public IPDVideoDecoderObserver {
 public:
  explicit CCoreVideoPesHandlerDecoderEventListener(CCoreVideoPesHandler* handler) : handler_(handler) {}
  void notifyPictureInfo(const CVantorVideoPictureInfo* info) override;

 private:
  CCoreVideoPesHandler* handler_;
};

class CCoreCaptionPesHandlerDecoderEventListener : public IPDCaptionDecoderObserver {
 public:
  explicit CCoreCaptionPesHandlerDecoderEventListener(CCoreCaptionPesHandler* handler) : handler_(handler) {}
  void notifyLanguageInfo(VantorCaptionLanguage* languages, uint8_t count) override;

 private:
  CCoreCaptionPesHandler* handler_;
};

class CCoreAudioPesHandler : public CCorePesHandlerBase {
 public:
  uint32_t init() override;
  uint32_t fin() override;
  // 0xC0050005 when a recorder or output control is already held; a failing output-control
  // query is answered (a failing recorder query is not).
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  uint32_t stop() override;
  // Releases the decoder, then (media type not none) takes the layer's decoder for that type.
  uint32_t queryDecoder(VantorMediaType type) override;
  IPDPesDecoder* getDecoder() override { return decoder_; }
  uint32_t setPidListToRecorder(uint32_t count, uint16_t* pids) override;

  uint32_t getAudioChannelInfo(VantorAudioChannelInfo* info);
  uint32_t setDualMono(VantorDualMonoMode mode);
  uint32_t setNeedsDisplay(bool on);
  void notifyChannelInfo(VantorAudioChannelInfo info);

 protected:
  using CCorePesHandlerBase::CCorePesHandlerBase;
  ~CCoreAudioPesHandler() override;

 private:
  void releaseDecoder();

  IPDAudioDecoder* decoder_ = nullptr;  // getLock()
  CCoreAudioPesHandlerDecoderEventListener* listener_ = nullptr;
  IPDAudioOutControl* output_ = nullptr;
  CLMutex data_lock_;
  VantorAudioChannelInfo channel_info_ = 0;  // data_lock_
};

class CCoreVideoPesHandler : public CCorePesHandlerBase {
 public:
  uint32_t init() override;
  uint32_t fin() override;
  // 0xC0050005 when an output control or recorder is already held; failing queries leave
  // none held and answer 0.
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  uint32_t stop() override;
  uint32_t queryDecoder(VantorMediaType type) override;
  IPDPesDecoder* getDecoder() override { return decoder_; }
  uint32_t setPidListToRecorder(uint32_t count, uint16_t* pids) override;

  uint32_t getVideoPictureInfo(CVantorVideoPictureInfo* info);
  uint32_t setNeedsDisplay(bool on);
  void notifyPictureInfo(const CVantorVideoPictureInfo* info);

 protected:
  using CCorePesHandlerBase::CCorePesHandlerBase;
  ~CCoreVideoPesHandler() override;

 private:
  void releaseDecoder();

  IPDVideoDecoder* decoder_ = nullptr;  // getLock()
  CCoreVideoPesHandlerDecoderEventListener* listener_ = nullptr;
  IPDVideoOutControl* output_ = nullptr;
  CLMutex data_lock_;
  CVantorVideoPictureInfo picture_info_;  // data_lock_
};

class CCoreCaptionPesHandler : public CCorePesHandlerBase {
 public:
  uint32_t init() override;
  uint32_t fin() override;
  // 0xC0050005 when a recorder is already held; 0xC0050003 when the subclass holds no
  // decoder to register with.
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  // The base update; then, with no stream selected, the languages are reset (type 1 posted).
  uint32_t updateComponents(const CPmt* pmt) override;
  virtual void notifyLanguageInfo(VantorCaptionLanguage* languages, uint8_t count);

  uint32_t getLanguageInfo(VantorCaptionLanguage* languages, uint8_t* count);
  uint32_t setNeedsDisplay(bool on);
  uint32_t setCurrentLanguageByIndex(uint8_t index);

 protected:
  using CCorePesHandlerBase::CCorePesHandlerBase;
  ~CCoreCaptionPesHandler() override;

  IPDCaptionDecoder* caption_decoder_ = nullptr;  // set by the subclass

 private:
  CCoreCaptionPesHandlerDecoderEventListener* listener_ = nullptr;
  CLMutex* language_lock_ = nullptr;
  uint8_t current_language_ = 0xFF;
  VantorCaptionLanguage languages_[2];  // language_lock_
  uint8_t language_count_ = 0;          // language_lock_
};
