// The technical-card module as the rest of the program reaches it.
#pragma once

#include "tc/format.h"
