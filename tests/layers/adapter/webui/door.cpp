// A front door that includes another adapter's service instead of reaching it through a port:
// refused.
#include "adapter/theme/service.hpp"
