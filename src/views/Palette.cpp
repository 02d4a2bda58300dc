#include "views/Palette.h"
