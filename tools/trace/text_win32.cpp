/*
 * Puts stdout and stderr in binary mode, so "\n" stays one byte.
 */
#include "text.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace trace {

void PrepareOutput() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace trace
