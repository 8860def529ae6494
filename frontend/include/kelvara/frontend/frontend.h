// Kelvara front end: stack descriptions, their C API arrays, the evaluation
// engine and command-line value lists. Shared by the command-line tool and the
// Python package.
#pragma once

#include "kelvara/frontend/advice.h"
#include "kelvara/frontend/arrays.h"
#include "kelvara/frontend/carrier_status.h"
#include "kelvara/frontend/engine.h"
#include "kelvara/frontend/errors.h"
#include "kelvara/frontend/params.h"
#include "kelvara/frontend/stack.h"
#include "kelvara/frontend/sweep.h"
