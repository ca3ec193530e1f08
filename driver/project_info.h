// Text helpers of the project information: GBK-aware, because GBK trail
// bytes overlap ASCII ("|" and "\" among them) and a byte-wise search would
// cut a character in two.
#pragma once

#include <string>

// First occurrence of needle at a character boundary, from the boundary from.
size_t FindGbkText(const std::string& text, const char* needle, size_t from = 0);

// The directory of an executable's path: cut before its last separator (a
// path without one stays whole); upper-cased first when upperCase is set
// (ASCII letters only, GBK characters untouched).
std::string ExecutableDirectory(std::string path, char separator, bool upperCase);
