// A handle made of given stages (QVMC_CreateHandle uses the product's): the engine's tests put
// fake stages behind the real interface this way.
#pragma once

#include "disc-writer/move/engine/move_core.h"
#include "disc-writer/move/engine/qvmc.h"

QVMC_Err QvmcCreateHandleWith(MoveCore::Parts parts, QVMC_HANDLE* handle);
