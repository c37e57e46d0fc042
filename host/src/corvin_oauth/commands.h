#pragma once
// The browser sign-in's commands: corvin_browser_login and corvin_browser_login_cancel.
#include "corvin_oauth/browser_login.h"
#include "shell/bridge/command_table.h"

namespace tide::corvin_oauth {

void register_commands(shell::CommandTable& table, BrowserLogin& login);

}  // namespace tide::corvin_oauth
