// An adapter's sub-folder includes its own adapter's header: not refused.
#include "adapter/index/db.hpp"
