// The move engine's per-thread last error, a 32-bit value (0 on a thread that never set one),
// and its mapping to a result.
#pragma once

#include <cstdint>

#include "disc-writer/base/stream/unknown.h"

// The slot is thread-local storage of its own, so these keep their results only: 0 (made) and
// nothing. Every handle of the move interface calls them; two handles never disturb each other.
int LastErrorInit();
void LastErrorFin();
uint32_t GetLastError();
void SetLastError(uint32_t value);

// The value itself when it is 0 or negative as a signed number, else 0x80070000 + its low 16 bits.
HRESULT HRESULT_FROM_WIN32(uint32_t value);
