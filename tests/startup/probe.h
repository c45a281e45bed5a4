#pragma once
// The test program doubling as the launcher, with an error trigger that the product never has.

#include <string>

namespace roomcore::test {

// Names the trigger: "ui-error" (a timer callback on the user-interface thread throws),
// "worker-error" (a QThread worker's run throws), "ui-error-twice" (two callbacks throw, the second
// while the first is being handled), "thread-terminate" (an unguarded std::thread throws, so the
// error arrives through std::terminate), "routed-error" (a timer callback of a worker's event loop
// throws, the worker routing its errors itself), "none" (the plain launcher).
inline constexpr const char* kProbeEnv = "QRX_STARTUP_PROBE";

// The message of the probe's error: it carries secrets that the handler must mask.
inline constexpr const char* kProbeErrorMessage =
    R"(probe failure {"password": "hunter2", "token": "tok-secret"} ck=KuGoo=KugooID=1&t=abc)";

// Loads the core, arms the trigger, runs the start-up sequence.
int run_probe(int argc, char** argv, const std::string& mode);

}  // namespace roomcore::test
