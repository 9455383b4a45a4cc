// The caption plane: positioned characters (text, DEL blocks, DRCS patterns, mosaics), the
// drawing attributes copied into each of them, the caret with its wrapping rules, the scroll
// state and the broadcast bitmaps of a statement (PNG images whose palette is completed from
// the ARIB STD-B24 common fixed colour map).
//
// Coordinates are those of the display area: origin at its bottom-left, y upwards. A
// character's position is the bottom-left corner of its cell (horizontal writing) or the top
// centre of its cell (vertical writing).
//
// The field owns its characters and bitmaps; a character points at its field, which must
// outlive it. Nothing here is locked: the renderer and the view use a field from the caption
// thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct SubtitleSize {
  int32_t width = 0;
  int32_t height = 0;
};
struct SubtitlePoint {
  int32_t x = 0;
  int32_t y = 0;
};
struct SubtitleRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Four bytes red, green, blue, alpha.
struct SubtitleColor {
  uint8_t r = 0xFF, g = 0xFF, b = 0xFF, a = 0xFF;

  SubtitleColor() = default;
  SubtitleColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) : r(red), g(green), b(blue), a(alpha) {}
  // Entry 16 * min(palette, 7) + min(index, 15) of the colour map.
  static SubtitleColor FromPalette(int32_t palette, int32_t index);
  static SubtitleColor Transparent() { return SubtitleColor(0, 0, 0, 0); }
  // Entry 16 * (code >= 128 ? 7 : code / 16) + code % 16 of the colour map.
  void SetColor(int32_t code);
  bool operator==(const SubtitleColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const SubtitleColor& o) const { return !(*this == o); }
};
static_assert(sizeof(SubtitleColor) == 4, "a colour is four bytes r, g, b, a");

// Entry `code` (0-127) of the common fixed colour map with its transparency: 0-64 opaque
// except 8 (transparent), 65-127 half transparent; black beyond.
SubtitleColor SubtitleClutColor(int32_t code);

enum SubtitleSizeKind : int32_t {
  kSubtitleSizeNormal = 0,
  kSubtitleSizeMiddle = 1,
  kSubtitleSizeSmall = 2,
  kSubtitleSizeDoubleHeight = 3,
  kSubtitleSizeDoubleWidth = 4,
  kSubtitleSizeDouble = 5,
};

struct SubtitleAttribute {
  int32_t font = 0;
  int32_t dotWidth = 36;
  int32_t dotHeight = 36;
  int32_t size = kSubtitleSizeNormal;
  int32_t wordInterval = 4;
  int32_t columnInterval = 24;
  bool vertical = false;
  bool underline = false;
  uint8_t surrounding = 0;
  uint8_t decorationKind = 0;
  bool flashing = false;
  int32_t flashingMode = 0;  // 2 normal phase, 1 inverted phase
  uint8_t palette = 0;
  uint8_t polarity = 0x40;  // 0x41 inverted
  uint8_t repeat = 1;       // RPC count; 0 repeats to the end of the line
  SubtitleColor foreground;
  SubtitleColor foregroundMedium;
  SubtitleColor backgroundMedium;
  SubtitleColor background;
  SubtitleColor raster;
  SubtitleColor decoration;
  bool flashingPhase = false;

  SubtitleAttribute() { Clear(SubtitleSize{960, 540}, false, false); }
  // Reset for a plane: vertical stored, dot size 36 x 36 unless one-seg, spacing by plane.
  void Clear(SubtitleSize plane, bool vertical, bool oneseg);

  // The cell of one character of this attribute.
  SubtitleSize DisplaySize() const;
  // The glyph box inside the cell: offset (x, y from the cell's bottom-left) and size.
  SubtitleRect FontRect() const;

  bool NeedsInvert() const { return polarity == 0x41; }
  // True while the character is in its dark phase.
  bool GetFlashingState() const;
  void SetFlashingState(bool phase) { flashingPhase = phase; }

  SubtitleColor GetForgroundColor() const;
  SubtitleColor GetBackgroundColor() const;
  SubtitleColor GetForgroundMediumColor() const;
  SubtitleColor GetBackgroundMediumColor() const;
  SubtitleColor GetDecorationColor() const { return decoration; }
  SubtitleColor GetRasterColor() const { return raster; }

  // Colour setters: (current palette, index); raster from a code; decoration from the ORN
  // colour parameter v (palette v / 100, index (v % 100) % 16).
  void SetForegroundColor(int32_t index) { foreground = SubtitleColor::FromPalette(palette, index); }
  void SetForegroundMediumColor(int32_t index) { foregroundMedium = SubtitleColor::FromPalette(palette, index); }
  void SetBackgroundMediumColor(int32_t index) { backgroundMedium = SubtitleColor::FromPalette(palette, index); }
  void SetBackgroundColor(int32_t index) { background = SubtitleColor::FromPalette(palette, index); }
  void SetRasterColor(int32_t code) { raster = SubtitleColor::FromPalette(code / 16, code % 16); }
  void SetDecorationColor(int32_t v) { decoration = SubtitleColor::FromPalette(v / 100, (v % 100) % 16); }
};

class SubtitleField;

enum SubtitleCharacterType : int32_t {
  kSubtitleText = 0,
  kSubtitleDel = 1,
  kSubtitleDrcs = 2,
  kSubtitleMosaicA = 3,  // mosaic A .. D are 3 .. 6
};

class SubtitleCharacter {
 public:
  SubtitleCharacter(SubtitleField* field, const uint8_t* bytes, size_t length, int32_t type, bool nonSpacing);
  SubtitleCharacter(const SubtitleCharacter& other);
  SubtitleCharacter& operator=(const SubtitleCharacter&) = delete;

  virtual SubtitleRect DisplayRect() const;
  virtual SubtitleRect CharacterRect() const;
  virtual ~SubtitleCharacter() = default;
  virtual SubtitlePoint NextPosition() const;
  virtual SubtitleCharacter* Clone() const { return new SubtitleCharacter(*this); }

  // Sets the position and lays out every character after it at its predecessor's next one.
  void SetPosition(SubtitlePoint position);
  bool PreviousCharacterIsNonSpacing() const { return previous && previous->nonSpacing; }

  const uint8_t* Text() const { return text.empty() ? nullptr : text.data(); }
  int32_t TextLength() const { return static_cast<int32_t>(text.size()); }

  SubtitleCharacter* previous = nullptr;
  SubtitleCharacter* next = nullptr;
  SubtitleAttribute attribute;
  SubtitleField* field = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  std::vector<uint8_t> text;  // UTF-16 code units, high byte first, as the converter wrote them; a DRCS's pattern bytes
  int32_t type = kSubtitleText;
  bool nonSpacing = false;
};

class SubtitleCharacterDRCS : public SubtitleCharacter {
 public:
  SubtitleCharacterDRCS(SubtitleField* field, const uint8_t* pattern, size_t length, int32_t width, int32_t height,
                        int32_t bitsPerPixel)
      : SubtitleCharacter(field, pattern, length, kSubtitleDrcs, false),
        patternWidth(width),
        patternHeight(height),
        bitsPerPixel(bitsPerPixel) {}
  SubtitleCharacter* Clone() const override { return new SubtitleCharacterDRCS(*this); }

  int32_t patternWidth;
  int32_t patternHeight;
  int32_t bitsPerPixel;
};

struct SubtitleScroll {
  int32_t mode = 0;   // SCR P1
  int32_t speed = 0;  // SCR P2, dots per second
};

// The unit 0x4081 that AddSpace stores (high byte first) and the view draws as a space.
inline constexpr uint16_t kSubtitleSpaceUnit = 0x4081;

class SubtitleBitmap {
 public:
  // A bitmap data unit: x, y (2 bytes each), flashing colour count and codes, then the image.
  // 1 when an image is held already, -1 for short data, an overrunning colour list or a PNG that
  // cannot be completed (nothing kept then); 0 when loaded.
  int32_t LoadData(const uint8_t* data, size_t length, int32_t palette, const SubtitleColor* raster);
  void Unload();
  bool HasData() const { return !normal_.empty(); }
  bool HasFlashingImage() const { return !flashing_.empty(); }
  // The flashing-phase image while the phase is on and one exists, else the normal image.
  const uint8_t* GetBuffer() const;
  size_t GetLength() const;
  void SetFlashingPhase(bool phase) { phase_ = phase; }

  int32_t x = 0;
  int32_t y = 0;

 private:
  std::vector<uint8_t> normal_;
  std::vector<uint8_t> flashing_;
  std::vector<uint8_t> flashColours_;
  bool phase_ = false;
};

// PNG completion: an indexed PNG without PLTE gains one after its IHDR (the colour map: all 128
// entries for depth 8, the palette's 16 otherwise; flashing colours replaced by `replacement`,
// black without one) and, without tRNS, a tRNS of the map's 128 alpha values. Other PNGs are
// copied. False (nothing written) for 32 bytes or less, a depth other than 1, 2, 4, 8, a first
// chunk that is not an IHDR of 13 bytes, or a chunk that runs past the image.
bool createPNG(const uint8_t* png, size_t length, int32_t palette, const uint8_t* flashColours, size_t flashCount,
               const SubtitleColor* replacement, std::vector<uint8_t>* out);
// Whether a chunk of `type` comes before the first IDAT; -1 when a chunk runs past the image.
int32_t hasChunk(const uint8_t* png, size_t length, const char type[4]);
// The PNG CRC-32 (reflected polynomial 0xEDB88320) over `length` bytes.
uint32_t make_crc(const uint8_t* bytes, size_t length);

class SubtitleField {
 public:
  SubtitleField();
  ~SubtitleField();
  SubtitleField(const SubtitleField&) = delete;
  SubtitleField& operator=(const SubtitleField&) = delete;

  void SetPlaneSize(SubtitleSize size, bool vertical, bool oneseg);
  void SetSize(SubtitleSize size) { displaySize_ = size; }
  void SetDisplayPosition(SubtitlePoint position) { displayPosition_ = position; }
  SubtitleSize PlaneSize() const { return planeSize_; }
  SubtitleSize DisplaySize() const { return displaySize_; }
  SubtitlePoint DisplayPosition() const { return displayPosition_; }
  bool IsOneseg() const { return oneseg_; }

  void ClearText();
  void ClearBitmaps();
  void ClearAttribute();
  void ClearAction();
  void Clear();
  void StopScroll() { scrolling_ = false; }

  void AddCharacter(const uint8_t* bytes, size_t length, bool nonSpacing);
  void AddDRCS(const uint8_t* pattern, size_t length, int32_t width, int32_t height, int32_t bitsPerPixel);
  void AddMosaic(const uint8_t* bytes, size_t length, int32_t kind);
  void AddSpace();
  void AddDEL();
  void Backspace();

  void NewLine();
  // cells = (columns, rows).
  void SetCaret(SubtitlePoint cells, bool absolute);
  // Plane coordinates, y downwards.
  void SetCaretPosition(SubtitlePoint point, bool absolute);
  SubtitlePoint Caret() const { return caret_; }

  void StartScroll(int32_t mode, int32_t speed);
  void UpdateScroll(int64_t elapsedMicroseconds);
  bool IsScrolling() const { return scrolling_; }

  void UpdateFlashing();
  bool FlashingPhase() const { return flashingPhase_; }

  int32_t AddBitmap(const uint8_t* bytes, size_t length);
  const SubtitleBitmap* GetBitmap(int32_t n) const;
  int32_t BitmapCount() const { return static_cast<int32_t>(bitmaps_.size()); }
  bool IsNeedsBitmapFlashing() const;

  SubtitleAttribute& GetAttribute() { return attribute_; }
  const SubtitleAttribute& GetAttribute() const { return attribute_; }
  void SetAttribute(const SubtitleAttribute& attribute) { attribute_ = attribute; }
  const SubtitleAttribute* LastCharacterAttribute() const { return last_ ? &last_->attribute : nullptr; }

  const SubtitleCharacter* FirstCharacter() const { return first_; }
  int32_t InternalSound() const { return internalSound_; }
  void SetInternalSound(int32_t n) { internalSound_ = n; }

 private:
  // Appends one character (taking ownership): false when dropped on a one-seg plane.
  bool Append(SubtitleCharacter* character);
  void Insert(SubtitleCharacter* character);
  // The caret rules: after inserting (explicit false) or after an explicit movement.
  bool CheckCaret(bool explicitMove);
  // The most cell steps a caret check may take: every cell of the display once, so a cell
  // larger than the display cannot wrap for ever.
  int32_t CheckBound() const;

  SubtitleCharacter* first_ = nullptr;
  SubtitleCharacter* last_ = nullptr;
  SubtitleAttribute attribute_;
  SubtitleSize planeSize_{960, 540};
  SubtitleSize displaySize_{960, 540};
  SubtitlePoint displayPosition_{0, 0};
  SubtitlePoint caret_{0, 0};
  SubtitleScroll scroll_;
  bool scrolling_ = false;
  bool flashingPhase_ = false;
  std::vector<SubtitleBitmap> bitmaps_;
  int32_t internalSound_ = -1;
  bool oneseg_ = false;
};
