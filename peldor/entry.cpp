// libpeldor.so is the check engine and its exports (from peldor_core); loading
// it needs nothing beyond its global objects.
#include "peldor/peldor.h"
