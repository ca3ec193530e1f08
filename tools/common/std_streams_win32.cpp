/*
 * Puts both streams in binary mode, so "\n" stays one byte.
 */
#include "std_streams.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace cli {

void PrepareOutput() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace cli
