// A core source that reaches into an adapter: the layer check must refuse it.
#include "adapter/index/db.hpp"
