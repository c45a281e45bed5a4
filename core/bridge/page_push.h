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

// Runs the script in the main window's page; logs a warning when there is no main window. The
// script joins the page's line in the hub's backlog (HubBacklog::to_page): it runs behind the
// pushes made before it, once the page has run all but a few of the scripts it was handed.
void run_push(const QString& script);

}  // namespace roomcore
