// The operamath folio's 16.16 fixed-point calls.
#pragma once

void hle_math_init();
