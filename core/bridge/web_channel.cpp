#include "core/bridge/web_channel.h"

namespace roomcore {

QWebChannel* page_channel = nullptr;

}  // namespace roomcore
