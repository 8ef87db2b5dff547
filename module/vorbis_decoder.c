/*
 * The Ogg Vorbis decoder that samples stored compressed are read with, built
 * into the replayer from the system's single-file decoder, so that every target
 * decodes with the same code. Its set-up computes tables with sin, cos, exp,
 * log and pow, whose last bits differ between C libraries; those calls go to
 * functions that give the same bits everywhere (vorbis_sample.cpp).
 */
#include <math.h>

double kestrune_vorbis_sin(double x);
double kestrune_vorbis_cos(double x);
double kestrune_vorbis_exp(double x);
double kestrune_vorbis_log(double x);
double kestrune_vorbis_pow(double x, double y);

#define sin(x) kestrune_vorbis_sin(x)
#define cos(x) kestrune_vorbis_cos(x)
#define exp(x) kestrune_vorbis_exp(x)
#define log(x) kestrune_vorbis_log(x)
#define pow(x, y) kestrune_vorbis_pow(x, y)

#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include KESTRUNE_STB_VORBIS_SOURCE
