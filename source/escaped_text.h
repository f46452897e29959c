// Texts in double quotes with what cannot stand as it is escaped: as an answer to the dialogue
// is shown, and as a JSON string.
#pragma once
#include <string>      // the quoted text
#include <string_view> // the text

// The text in double quotes, with the quote and the backslash escaped by a backslash, and the
// characters that cannot stand as they are: for an answer as the dialogue read it, a tab and a
// carriage return as \t and \r and the others below 0x20 and from 0x7f on as \xHH; in JSON the
// characters below 0x20 as \u00HH (the rest is valid UTF-8 or stays as it is).
enum class Escapes { answer, json };
std::string escaped(std::string_view text, Escapes how);

inline std::string quoted(std::string_view text) {
    return escaped(text, Escapes::answer);
}

inline std::string json_string(std::string_view text) {
    return escaped(text, Escapes::json);
}
