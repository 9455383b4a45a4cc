/*
 * Atomic steps on a plain counter, sequentially consistent, each returning the value after the
 * change.
 */
#include "disc-writer/base/odfs/ref_count.h"

namespace ODFS {

long MyInterlockedIncrement(long volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
long MyInterlockedDecrement(long volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

}  // namespace ODFS
