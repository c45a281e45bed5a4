#pragma once
// The bridge's only door to the main window, which sits above it: a sink for page scripts and a
// hook that brings the window back centred. The main window implements both; start-up (or a test)
// hands the built window over with set_main_window_hooks.

#include <memory>

class QString;

namespace roomcore {

class MainWindowHooks {
public:
    // Runs `script` in the main page without awaiting a result, holding `until_run` until the
    // page has run it (or gave it up): what waits for the page is counted by such tokens.
    virtual void run_page_script(const QString& script, std::shared_ptr<void> until_run) = 0;
    // Centres the window on the primary screen and shows it in front, in its normal state.
    virtual void center() = 0;

protected:
    ~MainWindowHooks() = default;
};

// The main window once it is built; null before (and in programs without one).
MainWindowHooks* main_window_hooks();
void set_main_window_hooks(MainWindowHooks* hooks);

}  // namespace roomcore
