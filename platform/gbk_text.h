// Text helpers for the host's GBK texts: GBK trail bytes overlap ASCII ("|"
// and "\" among them), so a byte-wise search or cut would split a character
// in two.
#pragma once

#include <cstddef>
#include <string>

// First occurrence of needle at a character boundary, from the boundary from.
size_t FindGbkText(const std::string& text, const char* needle, size_t from = 0);

// The directory of an executable's path: cut before its last separator (a
// path without one stays whole); upper-cased first when upperCase is set
// (ASCII letters only, GBK characters untouched).
std::string ExecutableDirectory(std::string path, char separator, bool upperCase);

// Position of the last of the given single-byte characters that stands as a
// character of its own (not as the trail byte of a GBK pair), or npos.
size_t FindLastGbkOf(const std::string& text, const char* characters);

// ASCII letters upper-cased; the trail bytes of GBK pairs, which may look
// like letters, stay as they are.
std::string UpperCaseAscii(std::string text);

// Length of the longest prefix of text, at most maxBytes, that ends on a GBK
// character boundary.
size_t GbkPrefixLength(const char* text, size_t maxBytes);
