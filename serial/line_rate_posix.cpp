#include "line_rate_posix.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetAnyLineRate(int fd, uint32_t baud) {
    // Rate 0 would hang the line up rather than set a speed.
    if (baud == 0) return false;
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &tio) != 0) return false;
    // A driver may accept the call and keep a rate it cannot do.
    return ReportedLineRate(fd) == baud;
}

uint32_t ReportedLineRate(int fd) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
    return tio.c_ospeed;
}
