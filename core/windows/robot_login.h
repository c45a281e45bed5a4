#pragma once
// Completion of the bot account's platform login after its cookie has been captured.

namespace roomcore {

// Fetches the account's platform profile, marks the account signed in, pushes the login result to
// the page ("loginRobotCallback") and stores the record on the backend. When the profile cannot be
// had (or anything on the way fails) the page hears "isLogin" 0 and nothing is stored; no failure
// leaves this function. User-interface thread.
void complete_robot_login();

// Pushes the result of a login that signed no account in ("isLogin" 0).
void report_robot_login_failed();

}  // namespace roomcore
