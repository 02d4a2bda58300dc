#include "views/look/Palette.h"
