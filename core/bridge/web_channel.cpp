#include "core/bridge/web_channel.h"

namespace roomcore {

QWebChannel* channel = nullptr;

}  // namespace roomcore
