// The record behind a PlatformThread on Windows.
#pragma once

#include <windows.h>

struct PlatformThread {
    HANDLE handle;
};
