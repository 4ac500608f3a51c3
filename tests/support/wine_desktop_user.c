// Uses the desktop of a Wine session for as long as the session lasts (scripts/wine-session
// starts it). Wine ends the desktop's process a few seconds after no program uses the
// desktop, and the next program that needs one starts it again: that process then holds the
// program's output open until it ends, so the test runner waited for the program as long.
#include <windows.h>

int main(void) {
    // A message-only window is enough to be one of the desktop's users.
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    if (window == NULL) return 1;
    Sleep(INFINITE);
    return 0;
}
