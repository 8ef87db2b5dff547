#pragma once
// A strict JSON reader for tests that check what a tool prints for scripts:
// anything RFC 8259 refuses (trailing commas, raw control characters in strings,
// bad escapes, invalid UTF-8, text after the value) fails the parse.
#include <map>
#include <string>
#include <vector>

struct JsonValue {
    enum class Type { null, boolean, number, string, array, object } type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string text;  // UTF-8, escapes decoded
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // The member called key; a null value when there is none.
    const JsonValue& operator[](const std::string& key) const;
};

// False with *error saying where and why when text is not one valid JSON value.
bool parse_json(const std::string& text, JsonValue* value, std::string* error);
