/*
 * Turns bridge replies into QString JSON text with spaced separators, differing only in whether
 * non-ASCII is escaped, and builds the error, msg and data map.
 */
#include "core/bridge/bridge_reply.h"

#include "core/common/json_text.h"

namespace roomcore {

QString reply_text(const Json& reply) {
    return QString::fromStdString(json_text(reply, JsonSeparators::Spaced, true));
}

QString reply_text_unescaped(const Json& reply) {
    return QString::fromStdString(json_text(reply, JsonSeparators::Spaced, false));
}

Json bridge_reply(int error, const std::string& msg, Json data) {
    Json reply = Json::object();
    reply["error"] = error;
    reply["msg"] = msg;
    reply["data"] = std::move(data);
    return reply;
}

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace roomcore
