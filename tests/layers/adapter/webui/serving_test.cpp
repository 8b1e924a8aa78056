// A pair the check allows by name (the serving test mounts the real page server): not refused.
#include "adapter/pages/pages.hpp"
