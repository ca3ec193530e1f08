// The line settings as a POSIX terminal takes them (serial_port_posix.cpp).
#pragma once

#include "serial_device.h"

#include <termios.h>

// Puts tio in raw mode with the rate, data bits, parity (with input checking)
// and stop bits of the settings; stop bits other than 1 and 2 keep tio's.
// A rate outside the classic table leaves a placeholder in tio, to be set
// with SetAnyLineRate (line_rate_posix.h) once tio is applied. False when the
// settings name rate 0, a byte size or a parity that a terminal cannot take.
bool ConfigureTermios(const LineSettings& settings, termios& tio);

// True for a rate that the classic table of termios speeds has.
bool IsClassicRate(uint32_t baud);
