// Everything generated code includes: the conventions and the support routines of
// each instruction family.
#pragma once

#include "translated/conventions.h"
#include "translated/flags.h"
#include "translated/mmx.h"
#include "translated/sse.h"
#include "translated/x87.h"
