/*
 * Hands every caller the same ProcessValues, a function-local static built on the first call.
 */
#include "core/app/process.h"

namespace roomcore {

ProcessValues& process() {
    static ProcessValues values;
    return values;
}

}  // namespace roomcore
