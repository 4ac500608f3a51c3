// The programs' folder recorded by the install of the static library (installed_programs.cpp):
// "" in the build tree and in the shared library, else a path ending in a separator.
#pragma once

extern const char zorvalin_installed_programs[];
