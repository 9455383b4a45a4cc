// Fuzz target: the caption decoder and the caption plane's PNG completion. Byte 0 picks the use:
// even: the rest is a list of caption PES payloads (each a 16-bit big-endian length and its
// bytes) rendered in turn, with output language, TIME resumes and flashing driven by the low
// bits of each length's high byte; odd: the rest is a bitmap data unit loaded into a field (PNG
// completion included) and, with bit 1 set, completed once more with every colour flashing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/broadcast/eight_unit_converters.h"
#include "platform/broadcast/special_char.h"
#include "tv-app/stream/caption/subtitle_decoder.h"
#include "tv-app/stream/caption/subtitle_field.h"

namespace {

// Reads every part of the field a view reads.
struct Reader : SubtitleDecoderObserverInterface, SubtitleDrawableInterface {
  void LanguageCountChanged(int) override {}
  void FoundManagementData() override {}
  void SetAwakeTime(const SubtitleTiming*, int) override { ++awake; }
  void StartFlashing(const SubtitleTiming*) override {}
  void StopFlashing() override {}
  void StartScroll(const SubtitleTiming*) override {}
  void StopScroll() override {}
  int32_t Update(const SubtitleTiming*, const SubtitleField* field) override {
    uint64_t sum = 0;
    for (const SubtitleCharacter* c = field->FirstCharacter(); c; c = c->next) {
      const SubtitleRect d = c->DisplayRect(), g = c->CharacterRect();
      sum += static_cast<uint64_t>(d.x + d.y + g.width + g.height);
      for (int32_t i = 0; i < c->TextLength(); ++i) sum += c->Text()[i];
    }
    for (int32_t i = 0; i < field->BitmapCount(); ++i) {
      const SubtitleBitmap* b = field->GetBitmap(i);
      for (size_t k = 0; k < b->GetLength(); ++k) sum += b->GetBuffer()[k];
    }
    checksum += sum;
    return 0;
  }
  int awake = 0;
  uint64_t checksum = 0;
};

void decode(const uint8_t* data, size_t size) {
  static EightUnitCodeConverterInterface* converter =
      Utf16EightUnitCodeConverter_create(Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial);
  Reader reader;
  SubtitleDecoder decoder;
  if (decoder.Initialize(&reader, &reader, converter, 0) != 0) return;
  size_t at = 0;
  int64_t clock = 0;
  while (at + 2 <= size) {
    const uint8_t control = data[at] >> 4;
    size_t n = static_cast<size_t>(data[at] & 0x0F) << 8 | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    decoder.SetOutputLanguage((control & 3) == 3 ? -1 : control & 1);
    const SubtitleTiming t{kSubtitleTimingClock, clock += 100000};
    decoder.Render(data + at, static_cast<uint32_t>(n), &t, (control & 8) != 0, false);
    if (control & 4) decoder.RenderInterrupt(&t);
    decoder.UpdateFlashing(&t);
    decoder.UpdateScroll(&t, 500000);
    at += n;
  }
  decoder.Clear();
  decoder.Finalize();
}

void bitmap(const uint8_t* data, size_t size, bool again) {
  SubtitleField field;
  field.AddBitmap(data, size);
  field.UpdateFlashing();
  if (again && size > 5) {
    std::vector<uint8_t> codes(128);
    for (int i = 0; i < 128; ++i) codes[i] = static_cast<uint8_t>(i);
    const SubtitleColor raster(1, 2, 3, 4);
    std::vector<uint8_t> out;
    createPNG(data + 5, size - 5, data[0] & 7, codes.data(), codes.size(), &raster, &out);
    hasChunk(data, size, "tRNS");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    bitmap(data + 1, size - 1, (data[0] & 2) != 0);
  else
    decode(data + 1, size - 1);
  return 0;
}
