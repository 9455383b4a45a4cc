// The thread and event classes live in platform/threads (the disc writer's codecs share them).
#pragma once

#include "platform/threads/qvx_thread_lib.h"
