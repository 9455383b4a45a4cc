/*
 * Hands out one shared empty reference, built on first call.
 */
#include "disc-writer/dvd/mux/fs_spec.h"

const CFSSpec& CFSSpec::Empty() {
  static const CFSSpec empty;
  return empty;
}
