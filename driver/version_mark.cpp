// The release of this library as text in the file itself, so that `strings`
// and zorwex-host --version can tell which build a site runs.
#include "zorwex_version.h"

extern "C" {
extern const char kZorwexVersionMark[];
__attribute__((used)) const char kZorwexVersionMark[] = ZORWEX_VERSION_MARK_PREFIX ZORWEX_VERSION;
}
