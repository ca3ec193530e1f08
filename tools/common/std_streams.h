// Standard output and error of a tool carry its bytes unchanged: GBK or
// UTF-8 text and JSON lines reach a file or a pipe without newline
// translation. One file per platform.
#pragma once

namespace cli {

// Called once, before anything is written.
void PrepareOutput();

} // namespace cli
