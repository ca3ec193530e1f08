// What the host stand-in and the agent need from their platform beside the
// driver loader: the directory of their own executable, stopping, and text
// conversion between the driver's GBK and the terminal's UTF-8.
#pragma once

#include <string>

// Directory of the running executable, and the current directory, without
// a trailing separator.
std::string ExecutableDir();
std::string CurrentDir();
// Whether path (as the command line gave it) names an existing directory.
bool IsDirectory(const std::string& path);
// Path separator of this platform.
char PathSeparator();

// Ctrl-C, SIGTERM (or the console's close) ask the polling loop to end
// after the current read, so that FreeDrv still runs.
void InstallStopHandler();
bool StopRequested();

// The driver's system-log lines of this run on standard error as well,
// unless ZORWEX_SYSTEM_LOG is set already (empty: the user wants none).
void ShowSystemLogOnStderr();

// True when dir is a directory this process may create files in; else
// false with why ("does not exist", "is not writable for ...").
bool DirectoryWritable(const std::string& dir, std::string& why);

// The database file that the ODBC data source's own settings name (its
// Database= key), or empty where it names none or cannot be asked.
std::string DataSourceDatabase(const std::string& dsn);

// A command-line argument as the GBK text the driver expects (GbkToUtf8 of
// gbk_text.h shows the driver's texts).
std::string ArgumentToGbk(const char* argument);
