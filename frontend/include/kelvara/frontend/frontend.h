// Kelvara front end: stack descriptions, their C API arrays, the evaluation
// engine and command-line value lists. Shared by the command-line tool and the
// Python package.
#pragma once

#include "kelvara/frontend/checks/advice.h"
#include "kelvara/frontend/engine/carrier_status.h"
#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/stack/arrays.h"
#include "kelvara/frontend/stack/params.h"
#include "kelvara/frontend/stack/stack.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/sweep.h"
