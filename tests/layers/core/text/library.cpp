// A core source that reaches for libraries the core keeps out, in both include forms: refused.
#include <gtk/gtk.h>

#include "sqlite3.h"
