#pragma once
// Turning a cpp-httplib request into a RecordedRequest: headers, ordered form fields and the parts
// of a multipart body. Shared by the fake servers.

#include <httplib.h>

#include <string>

#include "tests/fakes/fake_backend.h"

namespace roomcore::test {

// Method, path, headers and content type.
RecordedRequest start_record(const httplib::Request& req);

// Reads the body through `reader`: a multipart body into parts (text parts also into fields),
// anything else into body and, when url-encoded, into fields, in order.
void read_form_body(const httplib::Request& req, const httplib::ContentReader& reader,
                    RecordedRequest& recorded);

// Waits (at most 5 s) until the server's listen loop runs, so that a stop() that follows is not
// lost; throws when it does not start.
void wait_until_listening(const httplib::Server& server);

// Percent-decoding with "+" as a blank, as form bodies use it.
std::string decode_form_text(const std::string& text);

}  // namespace roomcore::test
