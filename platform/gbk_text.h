// Text helpers for the host's GBK texts: GBK trail bytes overlap ASCII ("|"
// and "\" among them), so a byte-wise search or cut would split a character
// in two. And the conversion between GBK and UTF-8, for logs, terminals and
// command lines: gbk_text_posix.cpp and gbk_text_win32.cpp.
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

// GBK as UTF-8, and UTF-8 as GBK, by one rule on both builds: a byte that
// does not begin a character of the source (a stray byte, a lead byte
// without its trail byte, a cut last character), and a character that the
// target lacks, become one replacement character of the target, and the
// conversion goes on behind it. The replacement is U+FFFD in UTF-8, and "?"
// in GBK, which has no U+FFFD.
std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);
constexpr char kUtf8Replacement[] = "\xEF\xBF\xBD";
constexpr char kGbkReplacement[] = "?";

// For the conversion of either system: the length of the character that
// starts at text[0], with left bytes to go: a well-formed UTF-8 sequence
// (1 to 4 bytes), or a GBK pair (2) or single byte (1) by its lead byte;
// 0 when no character starts there.
size_t Utf8CharLength(const char* text, size_t left);
size_t GbkCharLength(const char* text, size_t left);
