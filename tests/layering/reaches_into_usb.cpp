// Compiled against one layer's include folders to show what that layer can
// see: it names a header of the usb layer.
#include "usb/discovery.h"

int layering_probe() { return 0; }
