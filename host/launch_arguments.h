#pragma once

#include <QStringList>

namespace LaunchArguments {

// The command-line arguments after the program path, decoded as UTF-8. An argument that is not valid
// UTF-8 becomes an empty text rather than a mangled one.
QStringList fromArgv(int argc, const char *const *argv);

} // namespace LaunchArguments
