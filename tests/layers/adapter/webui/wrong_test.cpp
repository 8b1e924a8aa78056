// An adapter test that reaches into the wiring: refused too.
#include "container/config.hpp"
