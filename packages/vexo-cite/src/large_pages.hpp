#pragma once
// Kept where the library's own readers include it from.
#include "vexo_cite/large_pages.hpp"
