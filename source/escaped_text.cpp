// Texts in double quotes for answers and JSON (see escaped_text.h).
#include "escaped_text.h"

#include <cstdio> // std::snprintf

// Quotes a text in one pass, byte by byte, trying the short escapes before the hexadecimal ones.
std::string escaped(std::string_view text, Escapes how) {
    std::string out = "\"";
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 on would be negative and pass the test for below
        // 0x20, even in JSON.
        const auto c = static_cast<unsigned char>(ch);
        const bool answer = how == Escapes::answer;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (answer && c == '\t') {
            out += "\\t";
        } else if (answer && c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || (answer && c >= 0x7f)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, answer ? "\\x%02x" : "\\u%04x", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}
