/*
 * Fixes one constant flag at false.
 */
#include "board.h"

// Const gives internal linkage unless an earlier declaration says extern.
const bool replace_renames_aside = false;
