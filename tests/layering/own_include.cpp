// Compiled as a source of the image layer: its own headers and those of
// the layers below it are found.
#include "image/image.h"
#include "model/params.h"
#include "os/fileio.h"
#include "text/cp1251.h"
