// Text rules of point-table generation: the two-character bus address
// arithmetic, the names and commands of module and PDU copies, and the
// integer entries of the parameter dialog. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <string>

// Advances a bus address text by n. The first two characters are read as
// upper-case hexadecimal digits (any other character counts as -1) and
// rewritten as the low byte of the sum; characters after the second stay.
// A text shorter than two characters is first padded on the left with '0',
// so "5" advanced by 1 is "06" and nothing is written outside the text.
void AddToHexAddress(std::string& address, int32_t n);

// A start address as the generator uses it: shorter texts padded on the left
// with '0' to two characters, longer ones unchanged.
std::string StartAddress(const std::string& entered);

enum class CopyKind { Module, Pdu };

// "<address>号模组<name>" or "<address>号PDU<name>".
std::string CopyName(CopyKind kind, const std::string& address, const std::string& templateName);

// The template command with "_" and the first two address characters
// inserted after its second character (appended to a shorter command):
// "02#" at address "01" becomes "02_01#".
std::string CopyCommand(const std::string& templateCommand, const std::string& address);

// The integer rule of the dialog's count fields: an optionally signed
// decimal integer with blanks or tabs around it. Empty text, any other
// character, or a value outside the 32-bit range is refused.
bool ParseDialogInteger(const char* text, int32_t& value);
