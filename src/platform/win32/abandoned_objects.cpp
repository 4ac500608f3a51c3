// Windows frees a named object with its last handle, also when the process holding it
// dies: nothing is ever left to remove.
#include "platform/platform.h"

void abandoned_objects_remove() {}
