// Text conversion between the database's GBK and the report's UTF-8.
#pragma once

#include <string>

namespace trace {

// GBK bytes as UTF-8; a byte that does not convert comes out as '?'.
std::string GbkToUtf8(const std::string& gbk);
// Standard output and error carry bytes unchanged (no newline translation).
void PrepareOutput();

} // namespace trace
