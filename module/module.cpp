/*
 * Defines the shared fallback records; the empty braces zero every field.
 */
#include "module/module.h"

Instrument empty_instrument{};
Sample empty_sample{};
