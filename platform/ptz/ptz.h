// The pan-tilt command library: each operation writes the command text a
// camera takes for one move into the caller's 260-byte buffer.
#pragma once

#if defined(PTZ_BUILD)
#define PTZ_API __attribute__((visibility("default")))
#else
#define PTZ_API
#endif

extern "C" {

// step: the move's step, 0 = the camera's own. buffer: 260 bytes; it gets a
// terminated text of at most 255 characters. 1, or 0 for a null buffer.
PTZ_API int PtzUpCmd(int step, char* buffer);
PTZ_API int PtzDownCmd(int step, char* buffer);
PTZ_API int PtzLeftCmd(int step, char* buffer);
PTZ_API int PtzRightCmd(int step, char* buffer);
}
