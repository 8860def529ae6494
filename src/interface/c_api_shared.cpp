// libkelvara.so is the core archive linked whole; its exported symbols are the
// C API functions defined under src/interface/.
#include "kelvara/kelvara.h"
