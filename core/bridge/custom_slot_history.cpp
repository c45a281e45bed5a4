// The chat-history page queries of the bridge object.

#include "core/bridge/custom_slot.h"
#include "core/messages/chat_history.h"

namespace roomcore {

QString CustomSlot::query_chat_num() {
    return QString::fromStdString(roomcore::query_chat_num());
}

QString CustomSlot::query_chat_history(QString data) {
    return QString::fromStdString(roomcore::query_chat_history(data.toStdString()));
}

}  // namespace roomcore
