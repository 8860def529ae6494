// C API: optical constants and carrier statistics.
#include "kelvara/kelvara.h"
