// The host platform's start-up runs a program; these tests drive the layer
// themselves and run none.
#include "platform/platform.h"

uint8_t programMain() { return 0; }
