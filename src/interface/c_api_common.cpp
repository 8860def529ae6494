// Parts of the C API that belong to no subsystem.
#include "kelvara/kelvara.h"
#include "kelvara/version.h"

extern "C" KELVARA_API const char* kelvara_version(void) { return KELVARA_VERSION_STRING; }
