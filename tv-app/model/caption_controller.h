// CaptionController: the function controller of captions (type 1) and superimposed text (any
// other type, 2 in practice). It keeps the user's two display settings in the user defaults,
// passes them to the receiver engine and to the current caption outputs, and routes every
// caption PES packet that the stream layer presents (ReceivePesPacketFrom_kelvane_lt_qv_stream)
// to the output of its type.
//
// The two output slots hold shared pointers, read and replaced under a lock from any thread:
// the stream layer's caption workers read them while the main thread creates and destroys the
// outputs, and a worker keeps its own reference for the length of one packet, so destroying an
// output on the main thread never frees one in use. Settings reach the outputs only on the
// main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "tv-app/model/function_controller.h"

namespace mirsk {

inline constexpr const char* kSubtitleSettingKey = "UDKeyForSubtitleSetting";
inline constexpr const char* kTextSuperSettingKey = "UDKeyForTextSuperSetting";

// One caption output: the player's decoder thread with its view and caption sounds. The model
// knows it only through this interface; the player's caption module makes it.
class CaptionOutput {
 public:
  virtual ~CaptionOutput() = default;
  // The view the captions are drawn into (the toolkit's widget, which the caption view adopts).
  virtual void* view() = 0;
  // The bytes of one PES packet or of a piece of one (info: bit 0 first piece, bit 2 last).
  virtual void receivePesPacket(const uint8_t* bytes, uint32_t size, uint8_t info) = 0;
  // A display setting: 1 the first language, 2 the second, anything else hides the view.
  virtual void changeLanguage(int64_t setting) = 0;
};

// A new output of the type, made by the player's caption module; its last owner may let go of
// it on any thread (the output is then destroyed on the main thread).
std::shared_ptr<CaptionOutput> CaptionOutputCreate(int64_t type);

class CaptionController : public FunctionController {
 public:
  using OutputFactory = std::function<std::shared_ptr<CaptionOutput>(int64_t type)>;

  explicit CaptionController(Control* control);
  ~CaptionController() override;

  // Makes an output, puts it in the slot of its type (replacing the previous one) and returns
  // it; null when none could be made.
  std::shared_ptr<CaptionOutput> createCaptionOutputForType(int64_t type);
  // Empties the slot of the type.
  void destroyCaptionOutputForType(int64_t type);
  std::shared_ptr<CaptionOutput> subtitleOutput() const;
  std::shared_ptr<CaptionOutput> textsuperOutput() const;

  // Store the setting, apply it to the current output on the main queue and pass it to the
  // engine; the engine's result (0 without a model, -1 when the model has no receiver).
  int32_t setSubtitleSetting(int64_t setting);
  int32_t setTextSuperSetting(int64_t setting);
  // -1 for a missing pointer; otherwise 0 with the stored setting (0 when none is stored).
  int32_t getSubtitleSetting(int64_t* setting) const;
  int32_t getTextSuperSetting(int64_t* setting) const;
  // Sets both stored settings again, captions first.
  void loadSavedSettings();

  // Whether a packet of `segment` (1 full-segment player, 2 one-segment player, 0 not set)
  // is shown for the stream source type (0 the full-segment and one-segment receiver pair,
  // 1 the single one-segment receiver) and the viewing segment state (true one-segment).
  static bool segmentPasses(int64_t streamSourceType, bool onesegState, int32_t segment);

  // Where outputs come from (tests; empty restores CaptionOutputCreate).
  void setOutputFactory(OutputFactory factory);

 private:
  int32_t storeAndApply(const char* key, bool subtitle, int64_t setting);
  std::shared_ptr<CaptionOutput>& slot(int64_t type);

  mutable std::mutex lock_;
  std::shared_ptr<CaptionOutput> subtitleOutput_;
  std::shared_ptr<CaptionOutput> textsuperOutput_;
  OutputFactory factory_;
};

}  // namespace mirsk
