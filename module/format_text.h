#pragma once

#include <cstdarg>
#include <cstddef>

// The part of snprintf that load errors and warnings use: %d %i %u %x %c %s and
// %%, with a 0 flag, a width, and the l, ll and z lengths. Like snprintf it
// writes at most size bytes, the last always 0, and returns the length the
// whole text would have. The C library's own formatter carries floating point
// and much else besides, which a browser build would have to ship.
__attribute__((format(printf, 3, 0))) int format_text_list(char* out, size_t size,
                                                            const char* format,
                                                            va_list arguments);
__attribute__((format(printf, 3, 4))) int format_text(char* out, size_t size,
                                                       const char* format, ...);
