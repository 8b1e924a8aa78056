// A core test may use what the core keeps out: not refused.
#include <sqlite3.h>
