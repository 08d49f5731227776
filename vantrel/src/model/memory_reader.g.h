#pragma once

// The copy operation of MemoryReader is a member (MemoryReader::copyWith); this header keeps the
// generated-copy file of the layout for callers that include it by that name.
#include "vantrel/src/model/memory_reader.h"
