#include "module/format_text.h"

#include <cstdint>

namespace {

struct Output {
    char* out;
    size_t size;
    size_t length;  // of the whole text, written or not
};

void put(Output& output, char c)
{
    if (output.length + 1 < output.size)
        output.out[output.length] = c;
    ++output.length;
}

void put_number(Output& output, unsigned long long magnitude, bool negative, unsigned base,
                int width, char pad)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    int shown = count + (negative ? 1 : 0);
    // A minus sign goes before zero padding, after space padding.
    if (negative && pad == '0')
        put(output, '-');
    for (; shown < width; ++shown)
        put(output, pad);
    if (negative && pad != '0')
        put(output, '-');
    while (count > 0)
        put(output, digits[--count]);
}

}  // namespace

int format_text_list(char* out, size_t size, const char* format, va_list arguments)
{
    Output output{out, size, 0};
    bool known = true;
    for (const char* at = format; known && *at; ++at) {
        if (*at != '%') {
            put(output, *at);
            continue;
        }
        ++at;
        char pad = ' ';
        if (*at == '0') {
            pad = '0';
            ++at;
        }
        int width = 0;
        while (*at >= '0' && *at <= '9')
            width = width * 10 + (*at++ - '0');
        int longs = 0;
        bool size_length = false;
        while (*at == 'l') {
            ++longs;
            ++at;
        }
        if (*at == 'z') {
            size_length = true;
            ++at;
        }
        switch (*at) {
        case 'd':
        case 'i': {
            long long value = size_length ? static_cast<long long>(va_arg(arguments, ptrdiff_t))
                              : longs >= 2 ? va_arg(arguments, long long)
                              : longs == 1 ? va_arg(arguments, long)
                                           : va_arg(arguments, int);
            // The magnitude in unsigned arithmetic, so the most negative value has one.
            const unsigned long long magnitude =
                value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                          : static_cast<unsigned long long>(value);
            put_number(output, magnitude, value < 0, 10, width, pad);
            break;
        }
        case 'u':
        case 'x': {
            unsigned long long value = size_length ? va_arg(arguments, size_t)
                                       : longs >= 2 ? va_arg(arguments, unsigned long long)
                                       : longs == 1 ? va_arg(arguments, unsigned long)
                                                    : va_arg(arguments, unsigned int);
            put_number(output, value, false, *at == 'x' ? 16 : 10, width, pad);
            break;
        }
        case 'c':
            put(output, static_cast<char>(va_arg(arguments, int)));
            break;
        case 's': {
            const char* text = va_arg(arguments, const char*);
            if (!text)
                text = "(null)";
            size_t length = 0;
            while (text[length])
                ++length;
            for (size_t shown = length; shown < static_cast<size_t>(width); ++shown)
                put(output, ' ');
            for (size_t i = 0; i < length; ++i)
                put(output, text[i]);
            break;
        }
        case '%':
            put(output, '%');
            break;
        default:
            // Not a conversion this formatter knows (or the format's end): the
            // text ends here rather than read an argument of a type it cannot tell.
            known = false;
            break;
        }
    }
    if (output.size > 0)
        output.out[output.length < output.size ? output.length : output.size - 1] = 0;
    return static_cast<int>(output.length);
}

int format_text(char* out, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int length = format_text_list(out, size, format, arguments);
    va_end(arguments);
    return length;
}
