// receiver-probe tables FILE.ts: the PSI/SI tables of a transport-stream file through the
// receiver library's table views, one JSON line per distinct valid section (a table that
// changes version gives a further line; readers keep the last one), a refused section as
// {"table":"invalid","table_id","pid","reason"}.
#pragma once

namespace quarn::receiver_probe {

// 0, or 1 when the file cannot be read.
int tables_command(const char* path);

}  // namespace quarn::receiver_probe
