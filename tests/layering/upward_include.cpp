// Compiled as a source of the image layer: the configurator's rules stand
// above it, so this include must not be found.
#include "image/image.h"
#include "app/configurator.h"
