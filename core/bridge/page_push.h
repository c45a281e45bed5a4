#pragma once
// Page pushes: script calls of a page callback with a JSON payload, run in the main page.
//
// The payload is parsed and written again as JSON (non-ASCII characters and line separators as
// \u escapes), so text that came from the room cannot end the call early or run as script. A
// payload that is not JSON reaches the callback as a JSON string holding the text.

#include <QString>

namespace roomcore {

// "callback(<payload as JSON>)".
QString push_script(const char* callback, const QString& payload);
// "callback('<payload as JSON>')": the JSON text inside a single-quoted script string.
QString quoted_push_script(const char* callback, const QString& payload);

// Runs the script in the main window's page; logs a warning when there is no main page. The
// script counts as at the page (HubBacklog::script_at_page) until the page has run it, so the
// hub's backlog hands the page no more than it takes.
void run_push(const QString& script);

}  // namespace roomcore
