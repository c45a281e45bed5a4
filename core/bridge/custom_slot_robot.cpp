// The page's bot start and stop, and the reconnection after a loss of the room connection.

#include "core/bridge/custom_slot.h"
#include "core/room/bot_control.h"

namespace roomcore {

QString CustomSlot::start_robot(QString) {
    return request_robot_start();
}

QString CustomSlot::stop_robot(QString) {
    return request_robot_stop();
}

QString CustomSlot::reconnect_robot(QString data) {
    return request_robot_reconnect(data);
}

}  // namespace roomcore
