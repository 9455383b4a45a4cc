// The SDK renderer: every operation of the renderer interface performed on one SubtitleField.
#include <new>

#include "tv-app/stream/caption/subtitle_field.h"
#include "tv-app/stream/caption/subtitle_renderer.h"

// Ties one field and one interface table together. The object itself is the user pointer of the
// callbacks, which is how they reach the field.
struct SDKSubtitleRendererClass {
  // Borrowed: destroying the renderer leaves it alone. It may be null, in which case drawing
  // updates the field but displays nothing.
  SubtitleDrawableInterface* drawable = nullptr;
  // Owned, like intf. Creation fails if either is missing, so the callbacks use the field without
  // a null test.
  SubtitleField* field = nullptr;
  SubtitleRendererInterface* intf = nullptr;
};

namespace {

SubtitleField& F(void* user) { return *static_cast<SDKSubtitleRendererClass*>(user)->field; }
// Returns a reference, so an assignment through it changes the object the field handed out and not
// a temporary copy.
SubtitleAttribute& A(void* user) { return F(user).GetAttribute(); }

int32_t show(void* user, const SubtitleTiming* timing) {
  auto* self = static_cast<SDKSubtitleRendererClass*>(user);
  if (self->drawable) self->drawable->Update(timing, self->field);
  return 0;
}

int32_t getLatency(void*, int32_t*) { return 0; }
// Drops the sound and the text but leaves scrolling, attributes and bitmaps as they are. The
// decoder pairs it with initializeSubtitle when scrolling must stop too.
int32_t initializeManagement(void* u) {
  F(u).SetInternalSound(-1);
  F(u).ClearText();
  return 0;
}
int32_t initializeSubtitle(void* u) {
  F(u).StopScroll();
  return 0;
}
// Resets how text will be drawn without calling ClearText. Since the attributes go, dot size and
// intervals must be set again afterwards, as the decoder does before it plays a statement.
int32_t initializeText(void* u) {
  F(u).StopScroll();
  F(u).ClearAttribute();
  F(u).ClearAction();
  F(u).SetInternalSound(-1);
  return 0;
}
// The widest reset of the group, covering bitmaps, attributes, actions and text. It does not touch
// the internal sound.
int32_t clearDisplay(void* u) {
  F(u).StopScroll();
  F(u).ClearBitmaps();
  F(u).ClearAttribute();
  F(u).ClearAction();
  F(u).ClearText();
  return 0;
}
int32_t setFormat(void* u, int32_t width, int32_t height, int32_t vertical, int32_t oneseg) {
  SubtitleField& f = F(u);
  f.StopScroll();
  f.SetPlaneSize({width, height}, vertical != 0, oneseg != 0);
  // The display area becomes the whole plane at its origin. A display size or position set earlier
  // is lost, so callers have to set the format first and the area after it.
  f.SetSize({width, height});
  f.SetDisplayPosition({0, 0});
  f.ClearAction();
  f.ClearText();
  return 0;
}
int32_t drawCharacter(void* u, const uint8_t* text, uint32_t length, int32_t nonSpacing) {
  F(u).AddCharacter(text, length, nonSpacing != 0);
  return 0;
}
int32_t drawDrcs(void* u, int32_t height, int32_t width, int32_t bpp, const uint8_t* pattern, uint32_t length) {
  // The interface passes height before width and the field takes width before height. Both are
  // plain integers, so a swap here would compile and distort patterns that are not square.
  F(u).AddDRCS(pattern, length, width, height, bpp);
  return 0;
}
int32_t drawMosaic(void* u, const uint8_t* bytes, uint32_t length, int32_t kind) {
  F(u).AddMosaic(bytes, length, kind);
  return 0;
}
int32_t drawSP(void* u) {
  F(u).AddSpace();
  return 0;
}
int32_t drawDEL(void* u) {
  F(u).AddDEL();
  return 0;
}
int32_t setFontSize(void* u, int32_t size) {
  A(u).size = size;
  return 0;
}
int32_t setForegroundColour(void* u, int32_t i) {
  A(u).SetForegroundColor(i);
  return 0;
}
int32_t setAPR(void* u) {
  F(u).NewLine();
  return 0;
}
int32_t flcStart(void* u, int32_t mode) {
  A(u).flashing = true;
  A(u).flashingMode = mode;
  return 0;
}
int32_t flcEnd(void* u) {
  A(u).flashing = false;
  // The mode goes back to 1 as well, so no mode from the last flashing run remains in the
  // attribute.
  A(u).flashingMode = 1;
  return 0;
}
int32_t setForegroundMediumColour(void* u, int32_t i) {
  A(u).SetForegroundMediumColor(i);
  return 0;
}
int32_t setBackgroundMediumColour(void* u, int32_t i) {
  A(u).SetBackgroundMediumColor(i);
  return 0;
}
int32_t setBackgroundColour(void* u, int32_t i) {
  A(u).SetBackgroundColor(i);
  return 0;
}
int32_t setRasterColour(void* u, int32_t c) {
  A(u).SetRasterColor(c);
  return 0;
}
// Takes steps relative to the caret, marked by false, while setCaret passes true for a given row
// and column. Rows come first in the arguments, but the field expects the column first.
int32_t moveCaret(void* u, int32_t rows, int32_t columns) {
  F(u).SetCaret({columns, rows}, false);
  return 0;
}
int32_t setCaret(void* u, int32_t row, int32_t column) {
  F(u).SetCaret({column, row}, true);
  return 0;
}
int32_t setColorPalette(void* u, int32_t p) {
  A(u).palette = static_cast<uint8_t>(p);
  return 0;
}
// The field converts the plane point (y downwards) into display-area coordinates itself.
int32_t setCaretPosition(void* u, int32_t x, int32_t y) {
  F(u).SetCaretPosition({x, y}, true);
  return 0;
}
int32_t setDisplaySize(void* u, int32_t width, int32_t height) {
  F(u).SetSize({width, height});
  F(u).ClearAction();
  return 0;
}
int32_t setDisplayPosition(void* u, int32_t x, int32_t y) {
  F(u).SetDisplayPosition({x, y});
  return 0;
}
int32_t setFontDotSize(void* u, int32_t width, int32_t height) {
  A(u).dotWidth = width;
  A(u).dotHeight = height;
  return 0;
}
int32_t setWordInterval(void* u, int32_t n) {
  A(u).wordInterval = n;
  return 0;
}
int32_t setColumnInterval(void* u, int32_t n) {
  A(u).columnInterval = n;
  return 0;
}
int32_t setFont(void* u, int32_t n) {
  A(u).font = n;
  return 0;
}
int32_t setFontDecoration(void* u, int32_t kind, int32_t colour) {
  A(u).decorationKind = static_cast<uint8_t>(kind);
  A(u).SetDecorationColor(colour);
  return 0;
}
int32_t setRepeat(void* u, int32_t n) {
  A(u).repeat = static_cast<uint8_t>(n);
  return 0;
}
int32_t setUnderline(void* u, int32_t on) {
  A(u).underline = on != 0;
  return 0;
}
int32_t setSurrounding(void* u, int32_t p) {
  A(u).surrounding = static_cast<uint8_t>(p);
  return 0;
}
int32_t setPatternPole(void* u, int32_t p) {
  A(u).polarity = static_cast<uint8_t>(p);
  return 0;
}
int32_t setScroll(void* u, int32_t mode, int32_t speed) {
  F(u).StartScroll(mode, speed);
  return 0;
}
int32_t playInternalSound(void* u, int32_t n) {
  F(u).SetInternalSound(n);
  return 0;
}
int32_t drawBitmap(void* u, const uint8_t* bytes, uint32_t length) {
  F(u).AddBitmap(bytes, length);
  // The decoder starts the flashing timer when this is 1, so the value is an answer and not an
  // error code.
  return F(u).IsNeedsBitmapFlashing() ? 1 : 0;
}
// An elapsed time of 0 brings the scroll state up to date without moving it on by any time, after
// which the field is handed to the drawable.
int32_t draw(void* u, const SubtitleTiming* timing) {
  F(u).UpdateScroll(0);
  return show(u, timing);
}
int32_t updateFlashing(void* u, const SubtitleTiming* timing) {
  F(u).UpdateFlashing();
  return show(u, timing);
}
int32_t updateScroll(void* u, const SubtitleTiming* timing, int64_t elapsed) {
  F(u).UpdateScroll(elapsed);
  return show(u, timing);
}

}  // namespace

extern "C" {

// Returns a complete renderer or null. Nothing here throws on a failed allocation of the object or
// the field, because both use the non-throwing form of new.
SDKSubtitleRendererClass* SDKSubtitleRendererClass_create(SubtitleDrawableInterface* drawable) {
  auto* self = new (std::nothrow) SDKSubtitleRendererClass{};
  if (!self) return nullptr;
  self->drawable = drawable;
  self->field = new (std::nothrow) SubtitleField();
  // The handlers are matched by position. Many share one signature, setFont and setWordInterval
  // for example, so two exchanged entries would compile and quietly run the wrong operation.
  self->intf = SubtitleRendererInterface_create(
      self, getLatency, initializeManagement, initializeSubtitle, initializeText, clearDisplay, setFormat,
      drawCharacter, drawDrcs, drawMosaic, drawSP, drawDEL, setFontSize, setForegroundColour, setAPR, flcStart, flcEnd,
      setForegroundMediumColour, setBackgroundMediumColour, setBackgroundColour, setRasterColour, moveCaret, setCaret,
      setColorPalette, setCaretPosition, setDisplaySize, setDisplayPosition, setFontDotSize, setWordInterval,
      setColumnInterval, setFont, setFontDecoration, setRepeat, setUnderline, setSurrounding, setPatternPole,
      setScroll, playInternalSound, drawBitmap, draw, updateFlashing, updateScroll);
  // Both parts are checked together after the attempts, and the destroy function cleans up
  // whichever one was made.
  if (!self->field || !self->intf) {
    SDKSubtitleRendererClass_destroy(self);
    return nullptr;
  }
  return self;
}

// Takes the interface with it, so a pointer obtained from the getter below must not be used after
// this call.
void SDKSubtitleRendererClass_destroy(SDKSubtitleRendererClass* self) {
  if (!self) return;
  delete self->field;
  SubtitleRendererInterface_delete(self->intf);
  delete self;
}

SubtitleRendererInterface* SDKSubtitleRendererClass_getSubtitleRendererInterface(SDKSubtitleRendererClass* self) {
  return self ? self->intf : nullptr;
}

const char* SDKSubtitleRendererClass_getName(void) { return "SDKSubtitleRendererClass(Cocoa)"; }

SubtitleField* SDKSubtitleRendererClass_getField(SDKSubtitleRendererClass* self) { return self ? self->field : nullptr; }

}  // extern "C"
