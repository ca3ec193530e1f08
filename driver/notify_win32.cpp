// Placeholder until operator notification lands.
#include "driver/notify.h"

void NotifyOperator(const char*) {}
