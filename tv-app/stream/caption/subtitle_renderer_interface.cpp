/*
 * Keeps a table of caption-rendering callbacks together with one opaque user pointer, and exposes
 * it as a plain C API. A caller builds the table once, hands it to code that decodes captions, and
 * later deletes it. Each forwarding function checks the table pointer, then its own slot, and
 * returns -1 if either is null; otherwise it calls the slot with the stored user pointer first and
 * hands the callback's result back unchanged. The layer holds no drawing state and enforces no
 * order between calls, so sequencing rests with the caller and the callbacks.
 */
#include "tv-app/stream/caption/subtitle_renderer.h"

#include <new>

#include "tv-app/stream/caption/subtitle_field.h"

extern "C" {

// Callbacks are matched by position, and several are called with the same argument shape, so a
// swapped pair can go unnoticed by the compiler. Note the order: setForegroundColour comes before
// setAPR, while setForegroundMediumColour comes after flcEnd, and setBackgroundMediumColour
// precedes setBackgroundColour.
SubtitleRendererInterface* SubtitleRendererInterface_create(void* user,
    SubtitleRenderer_getLatency getLatency,
    SubtitleRenderer_initializeManagement initializeManagement,
    SubtitleRenderer_initializeSubtitle initializeSubtitle,
    SubtitleRenderer_initializeText initializeText,
    SubtitleRenderer_clearDisplay clearDisplay,
    SubtitleRenderer_setFormat setFormat,
    SubtitleRenderer_drawCharacter drawCharacter,
    SubtitleRenderer_drawDrcs drawDrcs,
    SubtitleRenderer_drawMosaic drawMosaic,
    SubtitleRenderer_drawSP drawSP,
    SubtitleRenderer_drawDEL drawDEL,
    SubtitleRenderer_setFontSize setFontSize,
    SubtitleRenderer_setForegroundColour setForegroundColour,
    SubtitleRenderer_setAPR setAPR,
    SubtitleRenderer_flcStart flcStart,
    SubtitleRenderer_flcEnd flcEnd,
    SubtitleRenderer_setForegroundMediumColour setForegroundMediumColour,
    SubtitleRenderer_setBackgroundMediumColour setBackgroundMediumColour,
    SubtitleRenderer_setBackgroundColour setBackgroundColour,
    SubtitleRenderer_setRasterColour setRasterColour,
    SubtitleRenderer_moveCaret moveCaret,
    SubtitleRenderer_setCaret setCaret,
    SubtitleRenderer_setColorPalette setColorPalette,
    SubtitleRenderer_setCaretPosition setCaretPosition,
    SubtitleRenderer_setDisplaySize setDisplaySize,
    SubtitleRenderer_setDisplayPosition setDisplayPosition,
    SubtitleRenderer_setFontDotSize setFontDotSize,
    SubtitleRenderer_setWordInterval setWordInterval,
    SubtitleRenderer_setColumnInterval setColumnInterval,
    SubtitleRenderer_setFont setFont,
    SubtitleRenderer_setFontDecoration setFontDecoration,
    SubtitleRenderer_setRepeat setRepeat,
    SubtitleRenderer_setUnderline setUnderline,
    SubtitleRenderer_setSurrounding setSurrounding,
    SubtitleRenderer_setPatternPole setPatternPole,
    SubtitleRenderer_setScroll setScroll,
    SubtitleRenderer_playInternalSound playInternalSound,
    SubtitleRenderer_drawBitmap drawBitmap,
    SubtitleRenderer_draw draw,
    SubtitleRenderer_updateFlashing updateFlashing,
    SubtitleRenderer_updateScroll updateScroll) {
  // The nothrow form reports exhausted memory as null, so no bad_alloc travels out through the C
  // linkage into a caller that may be unable to handle it.
  auto* r = new (std::nothrow) SubtitleRendererInterface{};
  if (!r) return nullptr;
  // Stored as given and passed back as the first argument of each callback. Nothing here reads
  // through it or frees it, so the caller keeps ownership and must keep it usable for as long as
  // callbacks can run.
  r->user = user;
  // Slots are copied without a null check, which permits a partial renderer: with updateScroll
  // null, for example, only SubtitleRendererInterface_updateScroll answers -1 and the other calls
  // still work.
  r->getLatency = getLatency;
  r->initializeManagement = initializeManagement;
  r->initializeSubtitle = initializeSubtitle;
  r->initializeText = initializeText;
  r->clearDisplay = clearDisplay;
  r->setFormat = setFormat;
  r->drawCharacter = drawCharacter;
  r->drawDrcs = drawDrcs;
  r->drawMosaic = drawMosaic;
  r->drawSP = drawSP;
  r->drawDEL = drawDEL;
  r->setFontSize = setFontSize;
  r->setForegroundColour = setForegroundColour;
  r->setAPR = setAPR;
  r->flcStart = flcStart;
  r->flcEnd = flcEnd;
  r->setForegroundMediumColour = setForegroundMediumColour;
  r->setBackgroundMediumColour = setBackgroundMediumColour;
  r->setBackgroundColour = setBackgroundColour;
  r->setRasterColour = setRasterColour;
  r->moveCaret = moveCaret;
  r->setCaret = setCaret;
  r->setColorPalette = setColorPalette;
  r->setCaretPosition = setCaretPosition;
  r->setDisplaySize = setDisplaySize;
  r->setDisplayPosition = setDisplayPosition;
  r->setFontDotSize = setFontDotSize;
  r->setWordInterval = setWordInterval;
  r->setColumnInterval = setColumnInterval;
  r->setFont = setFont;
  r->setFontDecoration = setFontDecoration;
  r->setRepeat = setRepeat;
  r->setUnderline = setUnderline;
  r->setSurrounding = setSurrounding;
  r->setPatternPole = setPatternPole;
  r->setScroll = setScroll;
  r->playInternalSound = playInternalSound;
  r->drawBitmap = drawBitmap;
  r->draw = draw;
  r->updateFlashing = updateFlashing;
  r->updateScroll = updateScroll;
  return r;
}

// Pairs with the new in SubtitleRendererInterface_create, so the table must not be released with
// free(). Null is accepted, as delete ignores it. No callback runs, so the caller gets no signal
// here to release its user data. The pointer is dangling afterwards, and the null tests in the
// forwarders cannot detect that.
void SubtitleRendererInterface_delete(SubtitleRendererInterface* renderer) { delete renderer; }

// The result arrives through latency, while the return value is only a status. On the -1 path
// below latency is left unwritten, so a caller has to look at the status before reading it.
int32_t SubtitleRendererInterface_getLatency(SubtitleRendererInterface* r, int32_t* latency) {
  // The test of r must come first, since || stops there and keeps the slot from being read through
  // a null pointer. A callback may return -1 too, so that value alone doesn't tell a missing slot
  // from a callback's own result.
  if (!r || !r->getLatency) return -1;
  return r->getLatency(r->user, latency);
}
// Management, subtitle and text initialisation use three separate slots. None of them triggers
// another, so a caller that needs all three makes three calls.
int32_t SubtitleRendererInterface_initializeManagement(SubtitleRendererInterface* r) {
  if (!r || !r->initializeManagement) return -1;
  return r->initializeManagement(r->user);
}
int32_t SubtitleRendererInterface_initializeSubtitle(SubtitleRendererInterface* r) {
  if (!r || !r->initializeSubtitle) return -1;
  return r->initializeSubtitle(r->user);
}
int32_t SubtitleRendererInterface_initializeText(SubtitleRendererInterface* r) {
  if (!r || !r->initializeText) return -1;
  return r->initializeText(r->user);
}
int32_t SubtitleRendererInterface_clearDisplay(SubtitleRendererInterface* r) {
  if (!r || !r->clearDisplay) return -1;
  return r->clearDisplay(r->user);
}
// Width comes before height here. The vertical and oneseg values pass through as plain integers,
// with no reduction to 0 or 1.
int32_t SubtitleRendererInterface_setFormat(SubtitleRendererInterface* r, int32_t width, int32_t height, int32_t vertical, int32_t oneseg) {
  if (!r || !r->setFormat) return -1;
  return r->setFormat(r->user, width, height, vertical, oneseg);
}
// The length travels beside the pointer, so text needs no terminator. This layer makes no copy:
// the callback receives the caller's own buffer, which must be valid at least until the call
// returns.
int32_t SubtitleRendererInterface_drawCharacter(SubtitleRendererInterface* r, const uint8_t* text, uint32_t length, int32_t nonSpacing) {
  if (!r || !r->drawCharacter) return -1;
  return r->drawCharacter(r->user, text, length, nonSpacing);
}
// Height comes before width, the reverse of setFormat, setDisplaySize and setFontDotSize. Both are
// int32_t, so a swap compiles: a pattern 36 wide and 24 high is passed as 24, 36. The length isn't
// compared with the dimensions and depth at this level.
int32_t SubtitleRendererInterface_drawDrcs(SubtitleRendererInterface* r, int32_t height, int32_t width, int32_t bitsPerPixel, const uint8_t* pattern, uint32_t length) {
  if (!r || !r->drawDrcs) return -1;
  return r->drawDrcs(r->user, height, width, bitsPerPixel, pattern, length);
}
// The kind follows the buffer and its length, and reaches the callback unchecked.
int32_t SubtitleRendererInterface_drawMosaic(SubtitleRendererInterface* r, const uint8_t* bytes, uint32_t length, int32_t kind) {
  if (!r || !r->drawMosaic) return -1;
  return r->drawMosaic(r->user, bytes, length, kind);
}
int32_t SubtitleRendererInterface_drawSP(SubtitleRendererInterface* r) {
  if (!r || !r->drawSP) return -1;
  return r->drawSP(r->user);
}
int32_t SubtitleRendererInterface_drawDEL(SubtitleRendererInterface* r) {
  if (!r || !r->drawDEL) return -1;
  return r->drawDEL(r->user);
}
int32_t SubtitleRendererInterface_setFontSize(SubtitleRendererInterface* r, int32_t size) {
  if (!r || !r->setFontSize) return -1;
  return r->setFontSize(r->user, size);
}
// The index is forwarded without a range check, as in the other colour setters, so rejecting an
// unusable value is left to the callback.
int32_t SubtitleRendererInterface_setForegroundColour(SubtitleRendererInterface* r, int32_t index) {
  if (!r || !r->setForegroundColour) return -1;
  return r->setForegroundColour(r->user, index);
}
int32_t SubtitleRendererInterface_setAPR(SubtitleRendererInterface* r) {
  if (!r || !r->setAPR) return -1;
  return r->setAPR(r->user);
}
int32_t SubtitleRendererInterface_flcStart(SubtitleRendererInterface* r, int32_t mode) {
  if (!r || !r->flcStart) return -1;
  return r->flcStart(r->user, mode);
}
int32_t SubtitleRendererInterface_flcEnd(SubtitleRendererInterface* r) {
  if (!r || !r->flcEnd) return -1;
  return r->flcEnd(r->user);
}
int32_t SubtitleRendererInterface_setForegroundMediumColour(SubtitleRendererInterface* r, int32_t index) {
  if (!r || !r->setForegroundMediumColour) return -1;
  return r->setForegroundMediumColour(r->user, index);
}
int32_t SubtitleRendererInterface_setBackgroundMediumColour(SubtitleRendererInterface* r, int32_t index) {
  if (!r || !r->setBackgroundMediumColour) return -1;
  return r->setBackgroundMediumColour(r->user, index);
}
int32_t SubtitleRendererInterface_setBackgroundColour(SubtitleRendererInterface* r, int32_t index) {
  if (!r || !r->setBackgroundColour) return -1;
  return r->setBackgroundColour(r->user, index);
}
// Takes a code where the neighbouring colour setters take an index; the two are passed on as they
// come, with no conversion between them.
int32_t SubtitleRendererInterface_setRasterColour(SubtitleRendererInterface* r, int32_t code) {
  if (!r || !r->setRasterColour) return -1;
  return r->setRasterColour(r->user, code);
}
// Rows come first, then columns, as in setCaret. The signs are kept, so negative amounts reach the
// callback intact.
int32_t SubtitleRendererInterface_moveCaret(SubtitleRendererInterface* r, int32_t rows, int32_t columns) {
  if (!r || !r->moveCaret) return -1;
  return r->moveCaret(r->user, rows, columns);
}
int32_t SubtitleRendererInterface_setCaret(SubtitleRendererInterface* r, int32_t row, int32_t column) {
  if (!r || !r->setCaret) return -1;
  return r->setCaret(r->user, row, column);
}
int32_t SubtitleRendererInterface_setColorPalette(SubtitleRendererInterface* r, int32_t palette) {
  if (!r || !r->setColorPalette) return -1;
  return r->setColorPalette(r->user, palette);
}
// Here the order is x, then y, whereas setCaret takes row, then column. Passing a row and column
// pair in the same order would therefore exchange the axes.
int32_t SubtitleRendererInterface_setCaretPosition(SubtitleRendererInterface* r, int32_t x, int32_t y) {
  if (!r || !r->setCaretPosition) return -1;
  return r->setCaretPosition(r->user, x, y);
}
int32_t SubtitleRendererInterface_setDisplaySize(SubtitleRendererInterface* r, int32_t width, int32_t height) {
  if (!r || !r->setDisplaySize) return -1;
  return r->setDisplaySize(r->user, width, height);
}
int32_t SubtitleRendererInterface_setDisplayPosition(SubtitleRendererInterface* r, int32_t x, int32_t y) {
  if (!r || !r->setDisplayPosition) return -1;
  return r->setDisplayPosition(r->user, x, y);
}
int32_t SubtitleRendererInterface_setFontDotSize(SubtitleRendererInterface* r, int32_t width, int32_t height) {
  if (!r || !r->setFontDotSize) return -1;
  return r->setFontDotSize(r->user, width, height);
}
int32_t SubtitleRendererInterface_setWordInterval(SubtitleRendererInterface* r, int32_t interval) {
  if (!r || !r->setWordInterval) return -1;
  return r->setWordInterval(r->user, interval);
}
int32_t SubtitleRendererInterface_setColumnInterval(SubtitleRendererInterface* r, int32_t interval) {
  if (!r || !r->setColumnInterval) return -1;
  return r->setColumnInterval(r->user, interval);
}
int32_t SubtitleRendererInterface_setFont(SubtitleRendererInterface* r, int32_t font) {
  if (!r || !r->setFont) return -1;
  return r->setFont(r->user, font);
}
int32_t SubtitleRendererInterface_setFontDecoration(SubtitleRendererInterface* r, int32_t kind, int32_t colour) {
  if (!r || !r->setFontDecoration) return -1;
  return r->setFontDecoration(r->user, kind, colour);
}
// The count is handed over in a single call: a count of 3 leads to one callback invocation with 3,
// not three invocations. Any repetition has to happen behind the callback.
int32_t SubtitleRendererInterface_setRepeat(SubtitleRendererInterface* r, int32_t count) {
  if (!r || !r->setRepeat) return -1;
  return r->setRepeat(r->user, count);
}
int32_t SubtitleRendererInterface_setUnderline(SubtitleRendererInterface* r, int32_t on) {
  if (!r || !r->setUnderline) return -1;
  return r->setUnderline(r->user, on);
}
int32_t SubtitleRendererInterface_setSurrounding(SubtitleRendererInterface* r, int32_t parameter) {
  if (!r || !r->setSurrounding) return -1;
  return r->setSurrounding(r->user, parameter);
}
int32_t SubtitleRendererInterface_setPatternPole(SubtitleRendererInterface* r, int32_t parameter) {
  if (!r || !r->setPatternPole) return -1;
  return r->setPatternPole(r->user, parameter);
}
// Mode and speed are delivered together in one call; advancing the scroll over time goes through
// the separate updateScroll slot.
int32_t SubtitleRendererInterface_setScroll(SubtitleRendererInterface* r, int32_t mode, int32_t speed) {
  if (!r || !r->setScroll) return -1;
  return r->setScroll(r->user, mode, speed);
}
int32_t SubtitleRendererInterface_playInternalSound(SubtitleRendererInterface* r, int32_t number) {
  if (!r || !r->playInternalSound) return -1;
  return r->playInternalSound(r->user, number);
}
// Only the bytes and their length are passed, with no width, height or position, so the callback
// has to get such details from the data or from its own state.
int32_t SubtitleRendererInterface_drawBitmap(SubtitleRendererInterface* r, const uint8_t* bytes, uint32_t length) {
  if (!r || !r->drawBitmap) return -1;
  return r->drawBitmap(r->user, bytes, length);
}
// The timing pointer is forwarded without a null check. Its type decides how time is to be read:
// microseconds for the clock type, raw received bytes for time of day, and nothing for now. A
// default-constructed SubtitleTiming means now.
int32_t SubtitleRendererInterface_draw(SubtitleRendererInterface* r, const SubtitleTiming* timing) {
  if (!r || !r->draw) return -1;
  return r->draw(r->user, timing);
}
int32_t SubtitleRendererInterface_updateFlashing(SubtitleRendererInterface* r, const SubtitleTiming* timing) {
  if (!r || !r->updateFlashing) return -1;
  return r->updateFlashing(r->user, timing);
}
// Elapsed is a separate 64-bit value beside timing and is passed on without scaling or clamping.
int32_t SubtitleRendererInterface_updateScroll(SubtitleRendererInterface* r, const SubtitleTiming* timing, int64_t elapsed) {
  if (!r || !r->updateScroll) return -1;
  return r->updateScroll(r->user, timing, elapsed);
}

}  // extern "C"
