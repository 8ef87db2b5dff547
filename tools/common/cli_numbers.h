#pragma once
// Number options of the tools read as people write them: decimal digits only
// (no 0x or 0b prefixes, no exponents), and messages that name the real range.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

// A whole number from low to high (high 0: no upper bound).
inline CLI::Validator accept_whole_number(int64_t low, int64_t high = 0)
{
    const std::string range = high > 0
                                  ? "from " + std::to_string(low) + " to " + std::to_string(high)
                                  : std::to_string(low) + " or more";
    return CLI::Validator(
        [low, high, range](std::string& text) -> std::string {
            int64_t value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            const bool digits_only =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits_only || stop != end)
                return "\"" + text + "\" is not a whole number (give one " + range + ")";
            if (error != std::errc() || value < low || (high > 0 && value > high))
                return text + " is out of range: give a whole number " + range;
            return std::string();
        },
        "whole number " + range);
}

// A number in decimal digits with an optional fraction: 30, 12.5.
inline CLI::Validator accept_decimal_number()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const size_t point = text.find('.');
            const std::string whole = text.substr(0, point);
            const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
            const auto digits = [](const std::string& part) {
                return part.find_first_not_of("0123456789") == std::string::npos;
            };
            if (whole.size() + fraction.size() == 0 || !digits(whole) || !digits(fraction))
                return "\"" + text + "\" is not a decimal number (write it like 30 or 12.5)";
            return std::string();
        },
        "decimal number");
}

// One of the values listed, as a whole number.
inline CLI::Validator accept_one_of(const std::vector<int64_t>& values)
{
    std::string listed;
    for (size_t i = 0; i < values.size(); ++i)
        listed += (i == 0                   ? ""
                   : i + 1 == values.size() ? " or "
                                            : ", ") +
                  std::to_string(values[i]);
    return CLI::Validator(
        [values, listed](std::string& text) -> std::string {
            for (int64_t value : values)
                if (text == std::to_string(value))
                    return std::string();
            return "\"" + text + "\" is not one of " + listed;
        },
        "one of " + listed);
}
