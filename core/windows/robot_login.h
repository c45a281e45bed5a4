#pragma once
// Completion of the bot account's platform login after its cookie has been captured.

namespace roomcore {

// Fetches the account's platform profile, marks the account signed in, pushes the login result to
// the page ("loginRobotCallback") and stores the record on the backend. User-interface thread.
void complete_robot_login();

}  // namespace roomcore
