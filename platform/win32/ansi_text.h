#pragma once
// The show's texts are UTF-8; the ANSI calls of Windows take the Windows-1252
// code page, which holds every Latin-1 letter at the byte of its code point.
#include <cstddef>
#include <cstdint>

// Writes utf8 as Windows-1252 into ansi, at most capacity - 1 bytes and a
// terminating zero. A character the code page lacks, or a broken sequence,
// becomes '?'.
inline void ansi_from_utf8(const char* utf8, char* ansi, size_t capacity)
{
    if (!ansi || capacity == 0)
        return;
    size_t written = 0;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    while (*in && written + 1 < capacity) {
        unsigned char lead = *in++;
        if (lead < 0x80) {
            ansi[written++] = static_cast<char>(lead);
            continue;
        }
        bool two_bytes = (lead & 0xE0) == 0xC0 && (*in & 0xC0) == 0x80;
        uint32_t code = two_bytes ? (uint32_t(lead & 0x1F) << 6) | (*in & 0x3F) : 0;
        // 0x80..0x9F are controls in Latin-1 but other letters in Windows-1252.
        ansi[written++] = code >= 0xA0 ? static_cast<char>(code) : '?';
        while ((*in & 0xC0) == 0x80)
            ++in;
    }
    ansi[written] = '\0';
}
