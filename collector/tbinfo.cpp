#include "tbinfo.h"
