#include "tools/xm/module_names.h"

#include <cstdio>

namespace {

bool is_control(unsigned char byte)
{
    return byte < 0x20 || (byte >= 0x7F && byte < 0xA0);
}

}  // namespace

std::string clean_name(const char* bytes, size_t size)
{
    size_t end = 0;
    while (end < size && bytes[end] != 0)
        ++end;
    while (end > 0 && bytes[end - 1] == ' ')
        --end;
    return std::string(bytes, end);
}

std::string latin1_to_utf8(const std::string& bytes, bool printable_only)
{
    std::string text;
    for (unsigned char byte : bytes) {
        if (printable_only && is_control(byte)) {
            text += '?';
        } else if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string json_string(const std::string& latin1)
{
    std::string text = "\"";
    for (unsigned char byte : latin1) {
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (is_control(byte)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            text += escaped;
        } else {
            text += latin1_to_utf8(std::string(1, static_cast<char>(byte)), false);
        }
    }
    return text + "\"";
}
