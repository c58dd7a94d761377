#include "windows/window_generate.h"

#include <gtest/gtest.h>
