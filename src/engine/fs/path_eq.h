#pragma once
#include "base/path_eq.h"
