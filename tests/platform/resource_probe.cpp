// A program of the Windows GUI subsystem that carries the desktop program's resources, for the resource test.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
