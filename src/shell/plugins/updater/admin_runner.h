// Running a program with administrator rights behind the system's password prompt, as the
// installation does when the account may not replace the installed bundle.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace kestrune::updater {

// Runs `program` with `args`, each passed to it unchanged as one argument, and answers its
// exit status (non-zero also when the user cancels the prompt), or a failure text when it
// could not be started at all.
using AdminRunner = std::function<std::expected<int, std::string>(
    const std::string& program, const std::vector<std::string>& args)>;

// The system's facility: /usr/bin/pkexec (polkit) on Linux, which asks for the password itself.
AdminRunner system_admin_runner();

}  // namespace kestrune::updater
