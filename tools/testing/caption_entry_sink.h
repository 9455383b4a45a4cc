// The caption entry of stream-layer programs that do not link the viewer (the stream layer's
// and receiver engine's tests, stream-probe, receiver-probe): compile caption_entry_sink.cpp
// into the program, and each caption or superimposed-text packet the stream layer presents
// goes to the sink set here (the bytes are valid during the call), or is dropped.
#pragma once

#include <stddef.h>
#include <stdint.h>

using CaptionEntrySink = void (*)(void* user, const uint8_t* data, size_t length, int32_t kind, int32_t segment);
// Null clears it.
void SetCaptionEntrySink(CaptionEntrySink sink, void* user);
