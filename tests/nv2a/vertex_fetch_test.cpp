#include "tests/nv2a/draw_test_support.h"
#include "tests/nv2a/vertex_test_support.h"
