// The bridge object of the process. Slots whose subsystem has not been built yet would answer
// {"error": 1, "msg": "暂不支持", "data": ""} from here; every slot is built now.

#include "core/bridge/custom_slot.h"

namespace roomcore {

CustomSlot* slot = nullptr;

}  // namespace roomcore
