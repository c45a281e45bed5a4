#pragma once
// Certificate authorities trusted in addition to the system's own, for every TLS connection the
// program makes (HTTP calls and the room websocket). Nothing is added unless a caller adds it; an
// added authority only widens whom a peer may be vouched for by: peer and host-name verification
// stay on for every connection, and the system's authorities stay trusted.

#include <string>
#include <string_view>

namespace roomcore::tls {

// Adds the certificates of a PEM text (one or more "BEGIN CERTIFICATE" blocks) as trusted
// authorities for connections made from now on. Throws std::invalid_argument when the text holds
// no certificate.
void add_trust_anchors(std::string_view pem);
// Forgets every added authority.
void clear_trust_anchors();
// The added authorities as one PEM text; empty when none was added.
std::string trust_anchors_pem();

}  // namespace roomcore::tls
