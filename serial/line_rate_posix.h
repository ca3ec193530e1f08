// Line rates outside the classic termios table, through the kernel's own
// terminal record (termios2), which takes any rate in bits per second. Kept
// apart from termios_config.h: the kernel's record and the C library's cannot
// be declared in one file.
#pragma once

#include <cstdint>

// Sets both directions of the terminal fd to baud, keeping every other
// setting; true when the device took it and reports that rate back.
bool SetAnyLineRate(int fd, uint32_t baud);

// The output rate the terminal fd reports, or 0 when it cannot tell.
uint32_t ReportedLineRate(int fd);
