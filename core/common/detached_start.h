#pragma once
// Starting a program that outlives its starter (the updater, the client the updater starts again,
// the desktop's opener) with nothing of the starter but its standard streams. A child that kept
// the starter's other descriptors would keep its log files open and, through the web engine's
// sockets, its helper processes alive for as long as the child runs.

#include <QString>
#include <QStringList>

#include <string>

namespace roomcore {

struct DetachedStart {
    qint64 pid = 0;     // the started process; 0 when nothing started
    std::string error;  // why nothing started ("" once the program runs)

    bool started() const { return pid > 0; }
};

// Starts `program` (a path, taken as it is: no search path, no shell) with `arguments` in
// `working_folder` (empty: the caller's). The process holds the caller's standard streams 0-2 and
// no other descriptor, runs in a session of its own with no signal blocked and every signal at its
// default but SIGPIPE, which it ignores (as programs started by Qt's detached start always did: the
// client started again after an update inherits a standard error whose reader may be gone), and is
// no child of the caller (its end leaves nothing for the caller to collect). Answers once the
// program runs, or with the reason it could not start (no such file, not a program, no such
// folder, ...).
DetachedStart start_detached(const QString& program, const QStringList& arguments,
                             const QString& working_folder = QString());

}  // namespace roomcore
