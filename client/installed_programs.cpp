// The folder the installed programs went to, as the install of the static library records
// it. A program linked with libzorvalin-client.a may lie anywhere, so the archive cannot
// find the server from its own place as the shared library does. The build leaves the
// folder empty (its programs and the shared library look where they lie); `cmake --install`
// compiles this file again with the folder's bytes, NUL-terminated, in
// ZORVALIN_INSTALLED_PROGRAMS and puts that object in the installed archive in place of this
// one (cmake/install.cmake).
#include "installed_programs.h"

#ifndef ZORVALIN_INSTALLED_PROGRAMS
#define ZORVALIN_INSTALLED_PROGRAMS 0
#endif

extern const char zorvalin_installed_programs[] = {ZORVALIN_INSTALLED_PROGRAMS};
