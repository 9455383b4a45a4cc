// The portable threading layer lives in platform/threads (the disc writer's codecs share it).
#pragma once

#include "platform/threads/qvxdsl_thread.h"
