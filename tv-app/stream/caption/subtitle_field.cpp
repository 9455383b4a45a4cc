#include "tv-app/stream/caption/subtitle_field.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "platform/broadcast/common_fixed_colours.h"

// ---- colours -------------------------------------------------------------------------------

SubtitleColor SubtitleClutColor(int32_t code) {
  if (code < 0 || code > 127) return SubtitleColor(0, 0, 0, 0xFF);
  if (code == 8) return SubtitleColor::Transparent();
  const quarn::broadcast::CommonRgb rgb = quarn::broadcast::common_fixed_colour(static_cast<uint32_t>(code));
  return SubtitleColor(rgb.r, rgb.g, rgb.b, code <= 64 ? 0xFF : 0x80);
}

SubtitleColor SubtitleColor::FromPalette(int32_t palette, int32_t index) {
  const int32_t p = std::clamp(palette, 0, 7);
  const int32_t i = std::clamp(index, 0, 15);
  return SubtitleClutColor(16 * p + i);
}

void SubtitleColor::SetColor(int32_t code) {
  if (code < 0) code = 0;
  *this = SubtitleClutColor(16 * (code >= 128 ? 7 : code / 16) + code % 16);
}

// ---- attributes ----------------------------------------------------------------------------

void SubtitleAttribute::Clear(SubtitleSize plane, bool isVertical, bool oneseg) {
  const int32_t keptDotWidth = dotWidth, keptDotHeight = dotHeight;
  const int32_t keptWord = wordInterval, keptColumn = columnInterval;
  font = 0;
  size = kSubtitleSizeNormal;
  vertical = isVertical;
  underline = false;
  surrounding = 0;
  decorationKind = 0;
  flashing = false;
  flashingMode = 0;
  palette = 0;
  polarity = 0x40;
  repeat = 1;
  foreground = SubtitleClutColor(7);
  foregroundMedium = SubtitleClutColor(7);
  backgroundMedium = SubtitleColor::Transparent();
  background = SubtitleColor::Transparent();
  raster = SubtitleColor::Transparent();
  decoration = SubtitleClutColor(7);
  flashingPhase = false;
  if (oneseg) {
    dotWidth = keptDotWidth;
    dotHeight = keptDotHeight;
  } else {
    dotWidth = 36;
    dotHeight = 36;
  }
  wordInterval = keptWord;
  columnInterval = keptColumn;
  if (plane.width == 720 && plane.height == 480) {
    wordInterval = isVertical ? 8 : 4;
    columnInterval = isVertical ? 24 : 16;
  } else if (plane.width == 960 && plane.height == 540) {
    wordInterval = isVertical ? 12 : 4;
    columnInterval = 24;
  }
}

SubtitleSize SubtitleAttribute::DisplaySize() const {
  const int32_t dw = dotWidth, dh = dotHeight;
  const int32_t sx = vertical ? columnInterval : wordInterval;
  const int32_t sy = vertical ? wordInterval : columnInterval;
  switch (size) {
    case kSubtitleSizeMiddle:
      if (vertical) return {dw + sx, dh / 2 + 2 * (sy / 4)};
      return {dw / 2 + 2 * (sx / 4), dh + sy};
    case kSubtitleSizeSmall:
      return {dw / 2 + 2 * (sx / 4), dh / 2 + 2 * (sy / 4)};
    case kSubtitleSizeDoubleHeight:
      return {dw + sx, 2 * dh + 2 * sy};
    case kSubtitleSizeDoubleWidth:
      return {2 * dw + 2 * sx, dh + sy};
    case kSubtitleSizeDouble:
      return {2 * dw + 2 * sx, 2 * dh + 2 * sy};
    default:
      return {dw + sx, dh + sy};
  }
}

SubtitleRect SubtitleAttribute::FontRect() const {
  const int32_t dw = dotWidth, dh = dotHeight;
  const int32_t sx = vertical ? columnInterval : wordInterval;
  const int32_t sy = vertical ? wordInterval : columnInterval;
  // Offsets a size kind does not name are those of the writing direction.
  const int32_t baseX = vertical ? sx : sx / 2;
  const int32_t baseY = vertical ? sy : sy / 2;
  switch (size) {
    case kSubtitleSizeMiddle:
      if (vertical) return {sx / 2, sy / 4, dw, dh / 2};
      return {sx / 4, sy / 2, dw / 2, dh};
    case kSubtitleSizeSmall:
      return {sx / 4, sy / 4, dw / 2, dh / 2};
    case kSubtitleSizeDoubleHeight:
      return {sx / 2, baseY, dw, 2 * dh};
    case kSubtitleSizeDoubleWidth:
      return {baseX, sy / 2, 2 * dw, dh};
    case kSubtitleSizeDouble:
      return {baseX, baseY, 2 * dw, 2 * dh};
    default:
      return {sx / 2, sy / 2, dw, dh};
  }
}

bool SubtitleAttribute::GetFlashingState() const {
  if (!flashing) return false;
  return (!flashingPhase && flashingMode == 1) || (flashingPhase && flashingMode == 2);
}

SubtitleColor SubtitleAttribute::GetForgroundColor() const {
  if (GetFlashingState()) return SubtitleColor::Transparent();
  return NeedsInvert() ? background : foreground;
}
SubtitleColor SubtitleAttribute::GetBackgroundColor() const {
  if (GetFlashingState()) return SubtitleColor::Transparent();
  return NeedsInvert() ? foreground : background;
}
SubtitleColor SubtitleAttribute::GetForgroundMediumColor() const {
  if (GetFlashingState()) return SubtitleColor::Transparent();
  return NeedsInvert() ? backgroundMedium : foregroundMedium;
}
SubtitleColor SubtitleAttribute::GetBackgroundMediumColor() const {
  if (GetFlashingState()) return SubtitleColor::Transparent();
  return NeedsInvert() ? foregroundMedium : backgroundMedium;
}

// ---- characters ----------------------------------------------------------------------------

SubtitleCharacter::SubtitleCharacter(SubtitleField* owner, const uint8_t* bytes, size_t length, int32_t kind,
                                     bool isNonSpacing)
    : field(owner), type(kind), nonSpacing(isNonSpacing) {
  if (bytes && length) text.assign(bytes, bytes + length);
}

SubtitleCharacter::SubtitleCharacter(const SubtitleCharacter& other)
    : attribute(other.attribute),
      field(other.field),
      x(other.x),
      y(other.y),
      text(other.text),
      type(other.type),
      nonSpacing(other.nonSpacing) {}

SubtitleRect SubtitleCharacter::DisplayRect() const {
  const SubtitleSize cell = attribute.DisplaySize();
  if (attribute.vertical) return {x - cell.width / 2, y - cell.height, cell.width, cell.height};
  return {x, y, cell.width, cell.height};
}

SubtitleRect SubtitleCharacter::CharacterRect() const {
  const SubtitleRect cell = DisplayRect();
  const SubtitleRect glyph = attribute.FontRect();
  return {cell.x + glyph.x, cell.y + glyph.y, glyph.width, glyph.height};
}

SubtitlePoint SubtitleCharacter::NextPosition() const {
  if (nonSpacing) return {x, y};
  const SubtitleSize cell = attribute.DisplaySize();
  if (attribute.vertical) return {x, y - cell.height};
  return {x + cell.width, y};
}

void SubtitleCharacter::SetPosition(SubtitlePoint position) {
  x = position.x;
  y = position.y;
  for (SubtitleCharacter* c = next; c; c = c->next) {
    const SubtitlePoint p = c->previous->NextPosition();
    c->x = p.x;
    c->y = p.y;
  }
}

// ---- bitmaps and PNG completion ----------------------------------------------------------

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, make_crc(out.data() + typeAt, out.size() - typeAt));
}

bool listed(const uint8_t* codes, size_t count, int32_t code) {
  for (size_t i = 0; i < count; ++i)
    if (codes[i] == code) return true;
  return false;
}

}  // namespace

uint32_t make_crc(const uint8_t* bytes, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  return static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(length)));
}

int32_t hasChunk(const uint8_t* png, size_t length, const char type[4]) {
  size_t at = 8;
  while (at + 8 <= length) {
    const uint64_t size = be32(png + at);
    // Every chunk (length, type, data, CRC) must lie inside the image.
    if (size > length || at + 12 + size > length) return -1;
    const uint8_t* t = png + at + 4;
    if (std::memcmp(t, "IDAT", 4) == 0) return 0;
    if (std::memcmp(t, type, 4) == 0) return 1;
    at += 12 + size;
  }
  return 0;
}

bool createPNG(const uint8_t* png, size_t length, int32_t palette, const uint8_t* flashColours, size_t flashCount,
               const SubtitleColor* replacement, std::vector<uint8_t>* out) {
  if (!png || !out || length <= 32) return false;
  // The first chunk must be an IHDR of 13 bytes: the palette goes right after it (byte 33).
  if (be32(png + 8) != 13 || std::memcmp(png + 12, "IHDR", 4) != 0) return false;
  const uint8_t depth = png[24];
  const uint8_t colourType = png[25];
  if (colourType != 3) {
    out->assign(png, png + length);
    return true;
  }
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return false;
  const int32_t plte = hasChunk(png, length, "PLTE");
  const int32_t trns = hasChunk(png, length, "tRNS");
  if (plte < 0 || trns < 0) return false;
  if (plte == 1) {
    out->assign(png, png + length);
    return true;
  }
  const SubtitleColor none(0, 0, 0, 0);
  const SubtitleColor& with = replacement ? *replacement : none;
  std::vector<uint8_t> entries;
  const int32_t first = depth == 8 ? 0 : 16 * std::clamp(palette, 0, 7);
  const int32_t count = depth == 8 ? 128 : 16;
  for (int32_t code = first; code < first + count; ++code) {
    SubtitleColor c = SubtitleClutColor(code);
    if (listed(flashColours, flashCount, code)) c = with;
    entries.push_back(c.r);
    entries.push_back(c.g);
    entries.push_back(c.b);
  }
  out->clear();
  out->insert(out->end(), png, png + 33);
  put_chunk(*out, "PLTE", entries);
  if (trns == 0) {
    std::vector<uint8_t> alpha(128);
    for (int32_t i = 0; i < 128; ++i) alpha[i] = i <= 64 ? (i == 8 ? 0 : 0xFF) : 0x80;
    for (size_t i = 0; i < flashCount; ++i)
      if (flashColours[i] < 128) alpha[flashColours[i]] = replacement ? replacement->a : 0;
    put_chunk(*out, "tRNS", alpha);
  }
  out->insert(out->end(), png + 33, png + length);
  return true;
}

int32_t SubtitleBitmap::LoadData(const uint8_t* data, size_t length, int32_t palette, const SubtitleColor* raster) {
  if (HasData()) return 1;
  if (!data || length < 5) return -1;
  const size_t flcCount = data[4];
  if (5 + flcCount > length) return -1;
  const uint8_t* image = data + 5 + flcCount;
  const size_t imageLength = length - 5 - flcCount;
  std::vector<uint8_t> normal, flashing;
  if (imageLength >= 8 && std::memcmp(image, kPngSignature, 8) == 0) {
    if (!createPNG(image, imageLength, palette, nullptr, 0, nullptr, &normal)) return -1;
    if (flcCount > 0 && !createPNG(image, imageLength, palette, data + 5, flcCount, raster, &flashing)) return -1;
  } else {
    normal.assign(image, image + imageLength);
  }
  if (normal.empty()) return -1;
  x = static_cast<int32_t>(data[0] << 8 | data[1]);
  y = static_cast<int32_t>(data[2] << 8 | data[3]);
  flashColours_.assign(data + 5, data + 5 + flcCount);
  normal_ = std::move(normal);
  flashing_ = std::move(flashing);
  phase_ = false;
  return 0;
}

void SubtitleBitmap::Unload() {
  normal_.clear();
  flashing_.clear();
  flashColours_.clear();
  phase_ = false;
  x = y = 0;
}

const uint8_t* SubtitleBitmap::GetBuffer() const {
  if (phase_ && !flashing_.empty()) return flashing_.data();
  return normal_.empty() ? nullptr : normal_.data();
}

size_t SubtitleBitmap::GetLength() const { return phase_ && !flashing_.empty() ? flashing_.size() : normal_.size(); }

// ---- the field -----------------------------------------------------------------------------

SubtitleField::SubtitleField() {
  bitmaps_.reserve(4);
  ClearAttribute();
  ClearAction();
}

SubtitleField::~SubtitleField() { ClearText(); }

void SubtitleField::SetPlaneSize(SubtitleSize size, bool vertical, bool oneseg) {
  planeSize_ = size;
  oneseg_ = oneseg;
  attribute_.Clear(planeSize_, vertical, oneseg_);
}

void SubtitleField::ClearText() {
  SubtitleCharacter* c = first_;
  while (c) {
    SubtitleCharacter* next = c->next;
    delete c;
    c = next;
  }
  first_ = last_ = nullptr;
  scrolling_ = false;
  flashingPhase_ = false;
}

void SubtitleField::ClearBitmaps() { bitmaps_.clear(); }

void SubtitleField::ClearAttribute() { attribute_.Clear(planeSize_, attribute_.vertical, oneseg_); }

void SubtitleField::ClearAction() {
  const SubtitleSize cell = attribute_.DisplaySize();
  if (attribute_.vertical)
    caret_ = {displaySize_.width - cell.width / 2, displaySize_.height};
  else
    caret_ = {0, displaySize_.height - cell.height};
  flashingPhase_ = false;
}

void SubtitleField::Clear() {
  ClearText();
  ClearBitmaps();
  ClearAttribute();
  ClearAction();
}

int32_t SubtitleField::CheckBound() const {
  const SubtitleSize cell = attribute_.DisplaySize();
  const int64_t across = cell.width > 0 ? displaySize_.width / cell.width + 2 : 2;
  const int64_t down = cell.height > 0 ? displaySize_.height / cell.height + 2 : 2;
  return static_cast<int32_t>(std::min<int64_t>(across * down + 4, 1 << 20));
}

bool SubtitleField::CheckCaret(bool explicitMove) {
  const SubtitleSize cell = attribute_.DisplaySize();
  const int32_t w = cell.width, h = cell.height;
  const int32_t dw = displaySize_.width, dh = displaySize_.height;
  SubtitlePoint& c = caret_;
  const int32_t bound = CheckBound();
  for (int32_t step = 0; step < bound; ++step) {
    if (!attribute_.vertical) {
      if (explicitMove ? c.x > dw : c.x + w > dw) {
        c.x = 0;
        c.y -= h;
        continue;
      }
      if (c.x < 0) {
        c.x = dw - w;
        c.y += h;
        continue;
      }
      if (explicitMove && c.y > dh) {
        c.y = 0;
        continue;
      }
      if (c.y >= 0) return true;
      if (oneseg_) return false;
      c.y = dh - h;
    } else {
      if (explicitMove ? c.y < 0 : c.y < h) {
        c.y = dh;
        c.x -= w;
        continue;
      }
      if (c.y > dh) {
        c.x += w;
        c.y = h;
        continue;
      }
      if (explicitMove && c.x > dw) {
        c.x = w / 2;
        continue;
      }
      if (c.x >= w / 2) return true;
      c.x = dw - w / 2;
    }
  }
  // A cell that does not fit the display at all never settles: give up.
  return false;
}

void SubtitleField::Insert(SubtitleCharacter* character) {
  character->previous = last_;
  character->next = nullptr;
  if (last_)
    last_->next = character;
  else
    first_ = character;
  last_ = character;
}

bool SubtitleField::Append(SubtitleCharacter* character) {
  if (oneseg_) {
    if (!CheckCaret(false)) {
      delete character;
      return false;
    }
    Insert(character);
  } else {
    Insert(character);
    CheckCaret(false);
  }
  character->attribute = attribute_;
  character->SetPosition(caret_);
  caret_ = character->NextPosition();
  return true;
}

void SubtitleField::AddCharacter(const uint8_t* bytes, size_t length, bool nonSpacing) {
  auto* character = new SubtitleCharacter(this, bytes, length, kSubtitleText, nonSpacing);
  const SubtitleSize cell = attribute_.DisplaySize();
  // A cell without width or height draws nothing and must not repeat (it would never advance).
  if (cell.width <= 0 || cell.height <= 0) {
    delete character;
    attribute_.repeat = 1;
    return;
  }
  if (nonSpacing) {
    Append(character);
    return;
  }
  const int32_t repeat = attribute_.repeat;
  attribute_.repeat = 1;
  if (repeat >= 1) {
    for (int32_t i = 0; i < repeat; ++i) {
      const SubtitleCharacter* before = last_;
      SubtitleCharacter* copy = i + 1 < repeat ? character->Clone() : character;
      const bool mark = i + 1 < repeat && before && before->nonSpacing;
      SubtitleCharacter* markCopy = mark ? before->Clone() : nullptr;
      Append(copy);
      if (markCopy) Append(markCopy);
    }
    return;
  }
  // Repeat to the end of the line (or column): at most one line's (column's) worth of cells.
  const int32_t limit = CheckBound();
  for (int32_t i = 0; i < limit; ++i) {
    const bool passes = attribute_.vertical ? caret_.y - cell.height < 0 : caret_.x + cell.width > displaySize_.width;
    if (passes) break;
    Append(character->Clone());
  }
  delete character;
  CheckCaret(false);
}

void SubtitleField::AddDRCS(const uint8_t* pattern, size_t length, int32_t width, int32_t height, int32_t bitsPerPixel) {
  const SubtitleSize cell = attribute_.DisplaySize();
  if (cell.width <= 0 || cell.height <= 0) return;
  Append(new SubtitleCharacterDRCS(this, pattern, length, width, height, bitsPerPixel));
}

void SubtitleField::AddMosaic(const uint8_t* bytes, size_t length, int32_t kind) {
  if (kind < 0 || kind > 3) return;
  const SubtitleSize cell = attribute_.DisplaySize();
  if (cell.width <= 0 || cell.height <= 0) return;
  Append(new SubtitleCharacter(this, bytes, length, kSubtitleMosaicA + kind, kind >= 2));
}

void SubtitleField::AddSpace() {
  const uint8_t bytes[2] = {static_cast<uint8_t>(kSubtitleSpaceUnit >> 8), static_cast<uint8_t>(kSubtitleSpaceUnit)};
  AddCharacter(bytes, 2, false);
}

void SubtitleField::AddDEL() {
  const SubtitleSize cell = attribute_.DisplaySize();
  if (cell.width <= 0 || cell.height <= 0) return;
  Append(new SubtitleCharacter(this, nullptr, 0, kSubtitleDel, false));
}

void SubtitleField::Backspace() {
  if (!last_) return;
  SubtitleCharacter* gone = last_;
  last_ = gone->previous;
  if (last_)
    last_->next = nullptr;
  else
    first_ = nullptr;
  delete gone;
}

void SubtitleField::NewLine() {
  const SubtitleSize cell = attribute_.DisplaySize();
  if (attribute_.vertical) {
    caret_.x -= cell.width;
    caret_.y = displaySize_.height;
  } else {
    caret_.x = 0;
    caret_.y -= cell.height;
  }
  CheckCaret(true);
}

void SubtitleField::SetCaret(SubtitlePoint cells, bool absolute) {
  const SubtitleSize cell = attribute_.DisplaySize();
  if (absolute) {
    if (attribute_.vertical)
      caret_ = {displaySize_.width - cell.width / 2, displaySize_.height};
    else
      caret_ = {0, displaySize_.height - cell.height};
  }
  const int32_t rows = std::clamp(cells.y, -1024, 1024);
  const int32_t columns = std::clamp(cells.x, -1024, 1024);
  for (int32_t i = 0; i < std::abs(rows); ++i) {
    const int32_t sign = rows > 0 ? 1 : -1;
    if (attribute_.vertical)
      caret_.x -= sign * cell.width;
    else
      caret_.y -= sign * cell.height;
    CheckCaret(true);
  }
  for (int32_t i = 0; i < std::abs(columns); ++i) {
    const int32_t sign = columns > 0 ? 1 : -1;
    if (attribute_.vertical)
      caret_.y -= sign * cell.height;
    else
      caret_.x += sign * cell.width;
    CheckCaret(true);
  }
}

void SubtitleField::SetCaretPosition(SubtitlePoint point, bool /*absolute*/) {
  caret_ = {point.x - displayPosition_.x, displayPosition_.y + displaySize_.height - point.y};
  CheckCaret(true);
}

void SubtitleField::StartScroll(int32_t mode, int32_t speed) {
  scroll_.mode = mode;
  scroll_.speed = speed;
  scrolling_ = true;
  UpdateScroll(0);
}

void SubtitleField::UpdateScroll(int64_t elapsed) {
  if (!first_ || !scrolling_) return;
  const int64_t head = elapsed * scroll_.speed / 1000000;
  int64_t x = displaySize_.width - head;
  for (SubtitleCharacter* c = first_; c; c = c->next) {
    c->x = static_cast<int32_t>(x);
    c->y = 0;
    x += c->nonSpacing ? 0 : c->attribute.DisplaySize().width;
  }
  const int64_t rightEdge = x;
  const bool rollOut = scroll_.mode == 2 || scroll_.mode == 4;
  if (rollOut) {
    if (rightEdge < 0) scrolling_ = false;
  } else if (rightEdge <= displaySize_.width) {
    int64_t shift = displaySize_.width - rightEdge;
    for (SubtitleCharacter* c = first_; c; c = c->next) c->x = static_cast<int32_t>(c->x + shift);
    scrolling_ = false;
  }
}

void SubtitleField::UpdateFlashing() {
  flashingPhase_ = !flashingPhase_;
  for (SubtitleCharacter* c = first_; c; c = c->next)
    if (c->attribute.flashing) c->attribute.SetFlashingState(flashingPhase_);
  for (SubtitleBitmap& b : bitmaps_) b.SetFlashingPhase(flashingPhase_);
}

int32_t SubtitleField::AddBitmap(const uint8_t* bytes, size_t length) {
  SubtitleBitmap bitmap;
  const int32_t result = bitmap.LoadData(bytes, length, attribute_.palette, &attribute_.raster);
  if (result == 0) {
    if (bitmaps_.size() == bitmaps_.capacity()) bitmaps_.reserve(bitmaps_.capacity() * 2);
    bitmaps_.push_back(std::move(bitmap));
  }
  return result;
}

const SubtitleBitmap* SubtitleField::GetBitmap(int32_t n) const {
  if (n < 0 || n >= BitmapCount()) return nullptr;
  return &bitmaps_[static_cast<size_t>(n)];
}

bool SubtitleField::IsNeedsBitmapFlashing() const {
  for (const SubtitleBitmap& b : bitmaps_)
    if (b.HasFlashingImage()) return true;
  return false;
}
