// Shows an error text to the operator without ever blocking the caller.
#pragma once

void NotifyOperator(const char* message);
