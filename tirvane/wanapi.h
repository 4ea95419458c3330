// Tirvane's interface as the viewer sees it: the callback type of every request.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// data: NULL on failure, the pointer value 1 for success without data, otherwise a
// record of the request's kind that stays valid only until the callback returns.
typedef void (*WANAPI_CALLBACK)(void* data, void* user);

#ifdef __cplusplus
}
#endif
