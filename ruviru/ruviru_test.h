/* Test access to Ruviru: one setter beside the library's own exports, under the
   prefix KavexRuviruTest_. The system's callers never use it; tests that link
   libruviru.so (Ruviru's own and the viewer's) shorten the LAN side's waits
   with it, so that they need not sit through the camera protocol's pauses. */
#ifndef RUVIRU_RUVIRU_TEST_H
#define RUVIRU_RUVIRU_TEST_H

#include "ruviru/ruviru.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* The waits of a LAN camera channel, in milliseconds. A field of 0 or less
   keeps the system's value (given in brackets). */
typedef struct RuviruLanTimes {
    int32_t reconnectWaitMs;   /* between two connections of a live channel [10000] */
    int32_t recvTimeoutMs;     /* receive time-out of live and card play [15000] */
    int32_t sendTimeoutMs;     /* send time-out of live play [10000] */
    int32_t keepAliveMs;       /* a keep-alive when more than this has passed [10000] */
    int32_t safeLoginRecvMs;   /* [5000] */
    int32_t safeLoginRetryMs;  /* [5000] */
    int32_t downRecvTimeoutMs; /* receive time-out of a card download [20000] */
    int32_t progressMs;        /* download progress reports at most this often [500] */
} RuviruLanTimes;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(RuviruLanTimes) == 32, "RuviruLanTimes layout");
static_assert(offsetof(RuviruLanTimes, reconnectWaitMs) == 0, "RuviruLanTimes layout");
static_assert(offsetof(RuviruLanTimes, progressMs) == 28, "RuviruLanTimes layout");
#else
_Static_assert(sizeof(RuviruLanTimes) == 32, "RuviruLanTimes layout");
#endif

/* The waits of the LAN channels made from this call on (channels already
   running keep theirs); null restores the system's values. Returns 1. */
RUVIRU_API int KavexRuviruTest_SetLanTimes(const RuviruLanTimes* times);

#ifdef __cplusplus
}
#endif

#endif
