/*
 * Turns JSON text into a JsonValue tree by recursive descent. A single cursor moves forward over
 * the text; value looks at the next character to choose a kind, calls itself for members and
 * items, and leaves strings, numbers and words to their own readers. A step that fails records a
 * message and returns false, which its callers pass straight up. parse_json starts the descent and
 * afterwards refuses anything but white space behind the value.
 */
#include "support/json_reader.h"

#include <cstdlib>

namespace {

// Refers to the text without copying it, so the text must outlive the reader. The cursor at is the
// offset of the next unread byte and never passes text.size().
struct Reader {
    const std::string& text;
    size_t at = 0;
    std::string error;

    bool fail(const char* why)
    {
        // The first message wins; its offset is where the cursor stood at that moment.
        if (error.empty())
            error = std::string(why) + " at byte " + std::to_string(at);
        return false;
    }
    void skip_space()
    {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    bool literal(const char* word)
    {
        const std::string w(word);
        // compare stops at the end of the text, so a cut-off tru is simply unequal. What follows
        // the word is left to the caller, where truex fails.
        if (text.compare(at, w.size(), w) != 0)
            return fail("unknown literal");
        at += w.size();
        return true;
    }

    // Needs a code point outside the surrogate range, which string sees to. Example: 0x20AC takes
    // the three-byte branch and gives E2 82 AC.
    static void put_utf8(std::string* out, unsigned code)
    {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | code >> 6);
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | code >> 12);
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | code >> 18);
            *out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool hex4(unsigned* code)
    {
        if (at + 4 > text.size())
            return fail("short \\u escape");
        *code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            *code <<= 4;
            if (c >= '0' && c <= '9') *code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') *code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') *code |= static_cast<unsigned>(c - 'A' + 10);
            else return fail("bad hex digit");
        }
        return true;
    }

    // One UTF-8 sequence, checked for shortest form and the valid range.
    bool utf8(std::string* out)
    {
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
        const unsigned lead = byte(at);
        // Leads 80 to C1 give -1: they are continuation bytes or could only start an overlong
        // pair. F5 and above would fall into the E0 case, hence the separate test below.
        int extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
        if (lead >= 0xF5 || extra < 0)
            return fail("invalid UTF-8 lead byte");
        if (at + static_cast<size_t>(extra) >= text.size())
            return fail("truncated UTF-8");
        // The mask keeps the lead's payload bits: 1F, 0F or 07 for one, two or three further
        // bytes. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        unsigned code = lead & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            if ((byte(at + i) & 0xC0) != 0x80)
                return fail("invalid UTF-8 continuation");
            code = code << 6 | (byte(at + i) & 0x3F);
        }
        // Indexed by the number of further bytes. E0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong.
        const unsigned smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
            return fail("invalid UTF-8 code point");
        // The bytes are copied as they stand, and the cursor moves only after every check, so an
        // error offset points at the lead byte.
        out->append(text, at, static_cast<size_t>(extra) + 1);
        at += static_cast<size_t>(extra) + 1;
        return true;
    }

    bool string(std::string* out)
    {
        ++at;  // the opening quote
        while (true) {
            if (at >= text.size())
                return fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(text[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20)
                return fail("raw control character in string");
            if (c >= 0x80) {
                if (!utf8(out))
                    return false;
                continue;
            }
            ++at;
            if (c != '\\') {
                *out += static_cast<char>(c);
                continue;
            }
            if (at >= text.size())
                return fail("unterminated escape");
            const char e = text[at++];
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                unsigned code = 0;
                if (!hex4(&code))
                    return false;
                // A code point above FFFF arrives as two escapes: D83D then DE00 gives 0x10000 +
                // (0x3D << 10) + 0x200 = 0x1F600. Either half alone is refused.
                if (code >= 0xD800 && code < 0xDC00) {
                    unsigned low = 0;
                    if (text.compare(at, 2, "\\u") != 0)
                        return fail("lone high surrogate");
                    at += 2;
                    if (!hex4(&low) || low < 0xDC00 || low >= 0xE000)
                        return fail("bad low surrogate");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return fail("lone low surrogate");
                }
                put_utf8(out, code);
                break;
            }
            default: return fail("unknown escape");
            }
        }
    }

    // Walks the JSON grammar first and converts afterwards, since strtod alone would also take
    // hex, inf or a leading plus.
    bool number(double* out)
    {
        const size_t start = at;
        if (text[at] == '-')
            ++at;
        const auto digits = [&]() {
            const size_t first = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9')
                ++at;
            return at - first;
        };
        // A leading zero ends the integer part, so 01 reads as 0 and the 1 is left over for the
        // caller to refuse.
        if (at < text.size() && text[at] == '0')
            ++at;
        else if (digits() == 0)
            return fail("bad number");
        if (at < text.size() && text[at] == '.') {
            ++at;
            if (digits() == 0)
                return fail("bad fraction");
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < text.size() && (text[at] == '+' || text[at] == '-'))
                ++at;
            if (digits() == 0)
                return fail("bad exponent");
        }
        *out = std::strtod(text.substr(start, at - start).c_str(), nullptr);
        return true;
    }

    // Expects a fresh JsonValue in out, since each kind sets only its own fields. After a failure
    // out may hold a partly read tree.
    bool value(JsonValue* out, int depth)
    {
        // The outermost value has depth 0, so 65 nested arrays pass and a 66th fails. The limit
        // bounds the recursion and with it the stack.
        if (depth > 64)
            return fail("nested too deeply");
        skip_space();
        if (at >= text.size())
            return fail("value expected");
        const char c = text[at];
        if (c == '{') {
            out->type = JsonValue::Type::object;
            ++at;
            skip_space();
            // The empty object is handled here, so a closing brace after a comma reaches the name
            // check below and fails.
            if (at < text.size() && text[at] == '}') {
                ++at;
                return true;
            }
            while (true) {
                skip_space();
                if (at >= text.size() || text[at] != '"')
                    return fail("member name expected");
                std::string key;
                if (!string(&key))
                    return false;
                skip_space();
                if (at >= text.size() || text[at] != ':')
                    return fail("':' expected");
                ++at;
                // Must come before members[key], which would return the earlier value and let the
                // second be read into it.
                if (out->members.count(key))
                    return fail("duplicate member");
                if (!value(&out->members[key], depth + 1))
                    return false;
                skip_space();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < text.size() && text[at] == '}') {
                    ++at;
                    return true;
                }
                return fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            out->type = JsonValue::Type::array;
            ++at;
            skip_space();
            if (at < text.size() && text[at] == ']') {
                ++at;
                return true;
            }
            while (true) {
                // The item is added first and filled in place. After a trailing comma the closing
                // bracket is taken for a number and refused.
                out->items.emplace_back();
                if (!value(&out->items.back(), depth + 1))
                    return false;
                skip_space();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < text.size() && text[at] == ']') {
                    ++at;
                    return true;
                }
                return fail("',' or ']' expected");
            }
        }
        if (c == '"') {
            out->type = JsonValue::Type::string;
            return string(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->type = JsonValue::Type::boolean;
            out->boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out->type = JsonValue::Type::null;
            return literal("null");
        }
        out->type = JsonValue::Type::number;
        return number(&out->number);
    }
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const
{
    // Static, so the returned reference stays valid and lookups can be chained: a member looked up
    // in a missing member is null too.
    static const JsonValue none;
    const auto found = members.find(key);
    return found == members.end() ? none : found->second;
}

bool parse_json(const std::string& text, JsonValue* value, std::string* error)
{
    Reader reader{text, 0, {}};
    *value = JsonValue{};
    bool ok = reader.value(value, 0);
    if (ok) {
        reader.skip_space();
        if (reader.at != text.size())
            ok = reader.fail("text after the value");
    }
    // error may be null; it is written only on failure.
    if (!ok && error)
        *error = reader.error;
    return ok;
}
