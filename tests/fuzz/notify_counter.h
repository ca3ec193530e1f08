// The fuzz builds' operator notification: counted, never shown.
#pragma once

#include <cstddef>

size_t NotifyCount();
