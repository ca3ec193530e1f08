// What the host stand-in needs from its platform beside the driver loader
// (tools/common): the directory of its own executable, stopping, and text
// conversion between the driver's GBK and the terminal's UTF-8.
#pragma once

#include <string>

// Directory of the running executable, and the current directory, without
// a trailing separator.
std::string ExecutableDir();
std::string CurrentDir();
// Standard output carries UTF-8 bytes unchanged (no newline translation).
void PrepareOutput();
// Path separator of this platform.
char PathSeparator();

// Ctrl-C, SIGTERM (or the console's close) ask the polling loop to end
// after the current read, so that FreeDrv still runs.
void InstallStopHandler();
bool StopRequested();

// GbkToUtf8 (the driver's own, from system_log.h) shows GBK texts as UTF-8.
// A command-line argument as the GBK text the driver expects.
std::string ArgumentToGbk(const char* argument);
