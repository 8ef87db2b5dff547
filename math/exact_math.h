#pragma once

// Sine, cosine and power of two that give the same bits on every target: C
// libraries differ in the last bit, and these values feed the picture and the
// pitch. Results are correctly rounded for |x| below 2^26 (sine, cosine) and
// for every exponent (power of two), barring arguments whose exact result
// lies within about 2^-100 of a rounding boundary; larger angles are reduced
// less exactly, though still identically on every target.
double exact_sin(double x);
double exact_cos(double x);
double exact_pow2(double x);
