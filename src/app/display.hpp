// What the window needs from the machine before the toolkit starts: how large to draw, and
// where the toolkit's compiled settings schemas are (its folder picker cannot work without
// them).
//
// These read the environment; findSchemas also changes it and must run before the toolkit is
// first used, while the process has one thread. The others are safe from any thread as long as
// nothing changes the environment meanwhile.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::app {

// The zoom to draw the window at: `asked` when above 0, else `configured` when above 0, else
// GDK_DPI_SCALE when it reads as a real number above 0, else 1. Values that are not finite
// count as not given.
double drawnAt(double asked, double configured);

// True when `dir` holds a file (not a folder) "gschemas.compiled".
bool compiled(std::string_view dir);

// True when some entry of GSETTINGS_SCHEMA_DIR holds compiled schemas, or some entry of
// XDG_DATA_DIRS ("/usr/local/share:/usr/share" when empty) does under "glib-2.0/schemas".
bool settled();

// The prefix the toolkit library was loaded from (the parent of the folder of the first mapped
// file whose name contains "libgtk-4.so"), read from a process memory map; empty when the map
// cannot be read or has no such file.
std::string toolkit(std::string_view maps = "/proc/self/maps");

// The compiled schemas of an installation prefix: "<prefix>/share/glib-2.0/schemas" when it
// holds them, else the first "<prefix>/share/gsettings-schemas/*/glib-2.0/schemas" that does, in
// the sorted order of the names in place of "*"; empty when none does.
std::string schemasOf(std::string_view prefix);

// When the schemas are not where the toolkit looks (settled), points GSETTINGS_SCHEMA_DIR at
// those of the toolkit's own prefix, keeping what the variable held after a ":".
void findSchemas(std::string_view maps = "/proc/self/maps");

}  // namespace tarvo::app
