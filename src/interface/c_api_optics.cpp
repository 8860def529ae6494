// C API: layer stacks, film stacks and hemispherical values.
#include "kelvara/kelvara.h"
