// The four self-registration entry points. On Linux nothing registers a library:
// there is no type library and no class factory, so each gives the answer of a
// library that has none.
#include "ruviru/ruviru.h"

extern "C" {

int DllCanUnloadNow(void)
{
    return RUVIRU_S_OK;
}

int DllGetClassObject(const void*, const void*, void** out)
{
    if (out)
        *out = nullptr;
    return RUVIRU_CLASS_E_CLASSNOTAVAILABLE;
}

int DllRegisterServer(void)
{
    return RUVIRU_S_OK;
}

int DllUnregisterServer(void)
{
    return RUVIRU_S_OK;
}

} // extern "C"
