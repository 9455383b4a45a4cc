// The caption renderer interface: a record of 41 operation pointers with one user-data pointer,
// through which the caption decoder drives a renderer without touching its plane, and the one
// renderer of the system, the SDK renderer class, which performs every operation on its own
// SubtitleField and hands the field to a drawable whenever the plane is to be shown.
//
// The SDK renderer owns its field and its interface record; the drawable is not owned and must
// outlive the renderer.
#pragma once

#include <stdint.h>

#include "tv-app/stream/caption/subtitle_timing.h"

// Carries caption operations across a C-linkage boundary. A call goes from a forwarder to the
// pointer of the same name in the record, which receives the record's user data first, and in the
// SDK renderer it ends as a change to the SubtitleField. The operations share that field's state:
// format, caret and attributes set by earlier calls decide how later characters are placed and
// coloured, so call order matters. Only draw, updateFlashing and updateScroll take a timing, the
// value that SubtitleDrawableInterface::Update needs along with the field. An SDK renderer is
// created with its drawable, asked for its interface, driven through it and destroyed last.
class SubtitleField;

// Shows a field as of a timing (the caption view's drawable).
class SubtitleDrawableInterface {
 public:
  // Virtual so that whoever owns the drawable can delete it through this base; the renderer holds
  // it without owning it.
  virtual ~SubtitleDrawableInterface() = default;
  // The field is passed const and belongs to the renderer, so an implementation reads it during
  // the call and must not keep the pointer, or pointers to its characters and bitmaps, beyond the
  // renderer's life.
  virtual int32_t Update(const SubtitleTiming* timing, const SubtitleField* field) = 0;
};

extern "C" {
// The return value is the status, so the latency itself comes back through the pointer. Check the
// status before using it, since a record without this operation gives -1.
typedef int32_t (*SubtitleRenderer_getLatency)(void* user, int32_t* latency);
typedef int32_t (*SubtitleRenderer_initializeManagement)(void* user);
typedef int32_t (*SubtitleRenderer_initializeSubtitle)(void* user);
typedef int32_t (*SubtitleRenderer_initializeText)(void* user);
typedef int32_t (*SubtitleRenderer_clearDisplay)(void* user);
// vertical and oneseg are flags passed as int32_t, while the field takes them as bool. Vertical
// also changes what a character's position means, from the bottom-left corner of its cell to the
// top centre, and a one-seg plane may drop characters.
typedef int32_t (*SubtitleRenderer_setFormat)(void* user, int32_t width, int32_t height, int32_t vertical, int32_t oneseg);
// length counts bytes, not characters: the field keeps text as UTF-16 units with the high byte
// first, so one unit U+3042 arrives as 0x30 0x42 with length 2. A non-zero nonSpacing marks the
// character so that the one after it can tell through PreviousCharacterIsNonSpacing.
typedef int32_t (*SubtitleRenderer_drawCharacter)(void* user, const uint8_t* text, uint32_t length, int32_t nonSpacing);
// Height comes before width here, whereas SubtitleField::AddDRCS takes width first. Both are
// int32_t, so the compiler accepts a swap silently and the pattern bytes would be read with the
// wrong row length.
typedef int32_t (*SubtitleRenderer_drawDrcs)(void* user, int32_t height, int32_t width, int32_t bitsPerPixel, const uint8_t* pattern, uint32_t length);
typedef int32_t (*SubtitleRenderer_drawMosaic)(void* user, const uint8_t* bytes, uint32_t length, int32_t kind);
typedef int32_t (*SubtitleRenderer_drawSP)(void* user);
// A DEL is a block that becomes a character of the field; it erases nothing. Removing a character
// is a separate method of the field, Backspace.
typedef int32_t (*SubtitleRenderer_drawDEL)(void* user);
// Takes a SubtitleSizeKind, 0 to 5. Like the other attribute setters it changes the field's
// current attribute, which is copied into each character as it is added, so characters already on
// the plane keep their size.
typedef int32_t (*SubtitleRenderer_setFontSize)(void* user, int32_t size);
// The index is resolved against the palette current at the time of the call, so setColorPalette
// has to come first. With palette 2, index 3 becomes entry 16 * 2 + 3 = 35 of the colour map;
// choosing another palette later does not recolour it.
typedef int32_t (*SubtitleRenderer_setForegroundColour)(void* user, int32_t index);
typedef int32_t (*SubtitleRenderer_setAPR)(void* user);
typedef int32_t (*SubtitleRenderer_flcStart)(void* user, int32_t mode);
typedef int32_t (*SubtitleRenderer_flcEnd)(void* user);
typedef int32_t (*SubtitleRenderer_setForegroundMediumColour)(void* user, int32_t index);
typedef int32_t (*SubtitleRenderer_setBackgroundMediumColour)(void* user, int32_t index);
typedef int32_t (*SubtitleRenderer_setBackgroundColour)(void* user, int32_t index);
// Takes a whole colour map code, not an index into the current palette. Code 37 splits into
// palette 37 / 16 = 2 and index 37 % 16 = 5, whatever setColorPalette chose before.
typedef int32_t (*SubtitleRenderer_setRasterColour)(void* user, int32_t code);
// Rows come first here, but the field's SetCaret takes a point of (columns, rows): 2 rows and 5
// columns become x = 5, y = 2. setCaret uses the same row-first order.
typedef int32_t (*SubtitleRenderer_moveCaret)(void* user, int32_t rows, int32_t columns);
typedef int32_t (*SubtitleRenderer_setCaret)(void* user, int32_t row, int32_t column);
typedef int32_t (*SubtitleRenderer_setColorPalette)(void* user, int32_t palette);
// In plane coordinates with y downwards, unlike character positions in the field, which count y
// upwards from the bottom-left of the display area.
typedef int32_t (*SubtitleRenderer_setCaretPosition)(void* user, int32_t x, int32_t y);
typedef int32_t (*SubtitleRenderer_setDisplaySize)(void* user, int32_t width, int32_t height);
typedef int32_t (*SubtitleRenderer_setDisplayPosition)(void* user, int32_t x, int32_t y);
typedef int32_t (*SubtitleRenderer_setFontDotSize)(void* user, int32_t width, int32_t height);
typedef int32_t (*SubtitleRenderer_setWordInterval)(void* user, int32_t interval);
typedef int32_t (*SubtitleRenderer_setColumnInterval)(void* user, int32_t interval);
typedef int32_t (*SubtitleRenderer_setFont)(void* user, int32_t font);
// The colour packs palette and index in decimal: 215 gives palette 215 / 100 = 2 and index (215 %
// 100) % 16 = 15, which is entry 47. It does not depend on the current palette.
typedef int32_t (*SubtitleRenderer_setFontDecoration)(void* user, int32_t kind, int32_t colour);
// The attribute holds the count in one byte, so it has room for 0 to 255. The default is 1, and 0
// is not "none" but a repeat to the end of the line.
typedef int32_t (*SubtitleRenderer_setRepeat)(void* user, int32_t count);
typedef int32_t (*SubtitleRenderer_setUnderline)(void* user, int32_t on);
typedef int32_t (*SubtitleRenderer_setSurrounding)(void* user, int32_t parameter);
// The attribute inverts a character only for the exact value 0x41; its default is 0x40, and other
// values draw as not inverted.
typedef int32_t (*SubtitleRenderer_setPatternPole)(void* user, int32_t parameter);
typedef int32_t (*SubtitleRenderer_setScroll)(void* user, int32_t mode, int32_t speed);
// The field has room for one sound number, -1 at first, so a second number stored before the first
// is read replaces it.
typedef int32_t (*SubtitleRenderer_playInternalSound)(void* user, int32_t number);
// The bytes are a whole bitmap data unit, not a bare PNG: x and y in 2 bytes each, the flashing
// colour count and codes, then the image.
typedef int32_t (*SubtitleRenderer_drawBitmap)(void* user, const uint8_t* bytes, uint32_t length);
typedef int32_t (*SubtitleRenderer_draw)(void* user, const SubtitleTiming* timing);
typedef int32_t (*SubtitleRenderer_updateFlashing)(void* user, const SubtitleTiming* timing);
// The field's UpdateScroll counts elapsed time in microseconds, while the scroll speed is in dots
// per second: at speed 100, an elapsed value of 500000 stands for 50 dots.
typedef int32_t (*SubtitleRenderer_updateScroll)(void* user, const SubtitleTiming* timing, int64_t elapsed);

// The members stand in the same order as the parameters of SubtitleRendererInterface_create. Many
// neighbours share one signature, such as the colour setters, so two swapped arguments still
// compile and would call the wrong operation; a new operation needs its typedef, member, parameter
// and forwarder added in step.
typedef struct SubtitleRendererInterface {
  // Untyped, so each operation must cast it back to the very type that was given to create.
  void* user;
  SubtitleRenderer_getLatency getLatency;
  SubtitleRenderer_initializeManagement initializeManagement;
  SubtitleRenderer_initializeSubtitle initializeSubtitle;
  SubtitleRenderer_initializeText initializeText;
  SubtitleRenderer_clearDisplay clearDisplay;
  SubtitleRenderer_setFormat setFormat;
  SubtitleRenderer_drawCharacter drawCharacter;
  SubtitleRenderer_drawDrcs drawDrcs;
  SubtitleRenderer_drawMosaic drawMosaic;
  SubtitleRenderer_drawSP drawSP;
  SubtitleRenderer_drawDEL drawDEL;
  SubtitleRenderer_setFontSize setFontSize;
  SubtitleRenderer_setForegroundColour setForegroundColour;
  SubtitleRenderer_setAPR setAPR;
  SubtitleRenderer_flcStart flcStart;
  SubtitleRenderer_flcEnd flcEnd;
  SubtitleRenderer_setForegroundMediumColour setForegroundMediumColour;
  SubtitleRenderer_setBackgroundMediumColour setBackgroundMediumColour;
  SubtitleRenderer_setBackgroundColour setBackgroundColour;
  SubtitleRenderer_setRasterColour setRasterColour;
  SubtitleRenderer_moveCaret moveCaret;
  SubtitleRenderer_setCaret setCaret;
  SubtitleRenderer_setColorPalette setColorPalette;
  SubtitleRenderer_setCaretPosition setCaretPosition;
  SubtitleRenderer_setDisplaySize setDisplaySize;
  SubtitleRenderer_setDisplayPosition setDisplayPosition;
  SubtitleRenderer_setFontDotSize setFontDotSize;
  SubtitleRenderer_setWordInterval setWordInterval;
  SubtitleRenderer_setColumnInterval setColumnInterval;
  SubtitleRenderer_setFont setFont;
  SubtitleRenderer_setFontDecoration setFontDecoration;
  SubtitleRenderer_setRepeat setRepeat;
  SubtitleRenderer_setUnderline setUnderline;
  SubtitleRenderer_setSurrounding setSurrounding;
  SubtitleRenderer_setPatternPole setPatternPole;
  SubtitleRenderer_setScroll setScroll;
  SubtitleRenderer_playInternalSound playInternalSound;
  SubtitleRenderer_drawBitmap drawBitmap;
  SubtitleRenderer_draw draw;
  SubtitleRenderer_updateFlashing updateFlashing;
  SubtitleRenderer_updateScroll updateScroll;
} SubtitleRendererInterface;

// A zeroed record holding `user` and the 41 operations in order; null when out of memory.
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
    SubtitleRenderer_updateScroll updateScroll);
// For records obtained from SubtitleRendererInterface_create. The record inside an SDK renderer
// belongs to that renderer and must not be passed here.
void SubtitleRendererInterface_delete(SubtitleRendererInterface* renderer);

// Each forwarder calls the stored operation with the user data first; -1 when it is missing.
int32_t SubtitleRendererInterface_getLatency(SubtitleRendererInterface* r, int32_t* latency);
int32_t SubtitleRendererInterface_initializeManagement(SubtitleRendererInterface* r);
int32_t SubtitleRendererInterface_initializeSubtitle(SubtitleRendererInterface* r);
int32_t SubtitleRendererInterface_initializeText(SubtitleRendererInterface* r);
int32_t SubtitleRendererInterface_clearDisplay(SubtitleRendererInterface* r);
int32_t SubtitleRendererInterface_setFormat(SubtitleRendererInterface* r, int32_t width, int32_t height, int32_t vertical, int32_t oneseg);
int32_t SubtitleRendererInterface_drawCharacter(SubtitleRendererInterface* r, const uint8_t* text, uint32_t length, int32_t nonSpacing);
int32_t SubtitleRendererInterface_drawDrcs(SubtitleRendererInterface* r, int32_t height, int32_t width, int32_t bitsPerPixel, const uint8_t* pattern, uint32_t length);
int32_t SubtitleRendererInterface_drawMosaic(SubtitleRendererInterface* r, const uint8_t* bytes, uint32_t length, int32_t kind);
int32_t SubtitleRendererInterface_drawSP(SubtitleRendererInterface* r);
int32_t SubtitleRendererInterface_drawDEL(SubtitleRendererInterface* r);
int32_t SubtitleRendererInterface_setFontSize(SubtitleRendererInterface* r, int32_t size);
int32_t SubtitleRendererInterface_setForegroundColour(SubtitleRendererInterface* r, int32_t index);
int32_t SubtitleRendererInterface_setAPR(SubtitleRendererInterface* r);
int32_t SubtitleRendererInterface_flcStart(SubtitleRendererInterface* r, int32_t mode);
int32_t SubtitleRendererInterface_flcEnd(SubtitleRendererInterface* r);
int32_t SubtitleRendererInterface_setForegroundMediumColour(SubtitleRendererInterface* r, int32_t index);
int32_t SubtitleRendererInterface_setBackgroundMediumColour(SubtitleRendererInterface* r, int32_t index);
int32_t SubtitleRendererInterface_setBackgroundColour(SubtitleRendererInterface* r, int32_t index);
int32_t SubtitleRendererInterface_setRasterColour(SubtitleRendererInterface* r, int32_t code);
// Argument order matches the operation, rows then columns, so callers must not pass the field's
// (columns, rows) order.
int32_t SubtitleRendererInterface_moveCaret(SubtitleRendererInterface* r, int32_t rows, int32_t columns);
int32_t SubtitleRendererInterface_setCaret(SubtitleRendererInterface* r, int32_t row, int32_t column);
int32_t SubtitleRendererInterface_setColorPalette(SubtitleRendererInterface* r, int32_t palette);
int32_t SubtitleRendererInterface_setCaretPosition(SubtitleRendererInterface* r, int32_t x, int32_t y);
int32_t SubtitleRendererInterface_setDisplaySize(SubtitleRendererInterface* r, int32_t width, int32_t height);
int32_t SubtitleRendererInterface_setDisplayPosition(SubtitleRendererInterface* r, int32_t x, int32_t y);
int32_t SubtitleRendererInterface_setFontDotSize(SubtitleRendererInterface* r, int32_t width, int32_t height);
int32_t SubtitleRendererInterface_setWordInterval(SubtitleRendererInterface* r, int32_t interval);
int32_t SubtitleRendererInterface_setColumnInterval(SubtitleRendererInterface* r, int32_t interval);
int32_t SubtitleRendererInterface_setFont(SubtitleRendererInterface* r, int32_t font);
int32_t SubtitleRendererInterface_setFontDecoration(SubtitleRendererInterface* r, int32_t kind, int32_t colour);
int32_t SubtitleRendererInterface_setRepeat(SubtitleRendererInterface* r, int32_t count);
int32_t SubtitleRendererInterface_setUnderline(SubtitleRendererInterface* r, int32_t on);
int32_t SubtitleRendererInterface_setSurrounding(SubtitleRendererInterface* r, int32_t parameter);
int32_t SubtitleRendererInterface_setPatternPole(SubtitleRendererInterface* r, int32_t parameter);
int32_t SubtitleRendererInterface_setScroll(SubtitleRendererInterface* r, int32_t mode, int32_t speed);
int32_t SubtitleRendererInterface_playInternalSound(SubtitleRendererInterface* r, int32_t number);
int32_t SubtitleRendererInterface_drawBitmap(SubtitleRendererInterface* r, const uint8_t* bytes, uint32_t length);
int32_t SubtitleRendererInterface_draw(SubtitleRendererInterface* r, const SubtitleTiming* timing);
int32_t SubtitleRendererInterface_updateFlashing(SubtitleRendererInterface* r, const SubtitleTiming* timing);
int32_t SubtitleRendererInterface_updateScroll(SubtitleRendererInterface* r, const SubtitleTiming* timing, int64_t elapsed);

// Left incomplete here, so callers can only hold a pointer and go through the functions below.
typedef struct SDKSubtitleRendererClass SDKSubtitleRendererClass;
SDKSubtitleRendererClass* SDKSubtitleRendererClass_create(SubtitleDrawableInterface* drawable);
// Ends the life of the field and the interface record too, so pointers from
// getSubtitleRendererInterface and getField must no longer be used. The drawable stays with its
// owner.
void SDKSubtitleRendererClass_destroy(SDKSubtitleRendererClass* renderer);
// The result is borrowed: it is valid until the renderer is destroyed, and the caller does not
// delete it.
SubtitleRendererInterface* SDKSubtitleRendererClass_getSubtitleRendererInterface(SDKSubtitleRendererClass* renderer);
const char* SDKSubtitleRendererClass_getName(void);
// The renderer's field (tests and the fuzz target read it).
SubtitleField* SDKSubtitleRendererClass_getField(SDKSubtitleRendererClass* renderer);
}
