/*
 * Keeps every added PEM text in one function-local string behind a mutex. Adding checks for a
 * certificate header, appends the text and ends it with a newline, so the next block starts on its
 * own line; readers get a copy taken under the lock.
 */
#include "core/common/trust_anchors.h"

#include <mutex>
#include <stdexcept>

namespace roomcore::tls {
namespace {

std::mutex anchors_mutex;
std::string& anchors() {
    static std::string pem;
    return pem;
}

}  // namespace

void add_trust_anchors(std::string_view pem) {
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos)
        throw std::invalid_argument("no certificate in the trust anchor text");
    std::lock_guard lock(anchors_mutex);
    std::string& all = anchors();
    all.append(pem);
    if (!all.empty() && all.back() != '\n')
        all += '\n';
}

void clear_trust_anchors() {
    std::lock_guard lock(anchors_mutex);
    anchors().clear();
}

std::string trust_anchors_pem() {
    std::lock_guard lock(anchors_mutex);
    return anchors();
}

}  // namespace roomcore::tls
