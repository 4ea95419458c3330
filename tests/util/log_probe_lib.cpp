// A stand-in deliverable: a shared library with util inside and two exports.
#include "util/log.h"

#define PROBE_CAT2(a, b) a##b
#define PROBE_CAT(a, b) PROBE_CAT2(a, b)

extern "C" __attribute__((visibility("default"))) void PROBE_CAT(PROBE_NAME, _set_log)(const char* prefix)
{
    QoSetLogFile(prefix, false, true, 0, 0);
}

extern "C" __attribute__((visibility("default"))) void PROBE_CAT(PROBE_NAME, _write)(const char* text)
{
    QoWriteLog(3, "%s", text);
}
