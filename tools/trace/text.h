// The report's output streams (the text conversion is gbk_text.h's).
#pragma once

#include <string>

namespace trace {

// Standard output and error carry bytes unchanged (no newline translation).
void PrepareOutput();

} // namespace trace
