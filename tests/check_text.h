// Readers of the text that tessavo-answers check writes and of a run log: the FATAL report the
// check says the run ends with, and the value after a prefix's last occurrence. No GoogleTest.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>

// The text after the last occurrence of prefix in text, up to the line end; empty when none.
inline std::string last_value(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.rfind(prefix);
    if (at == std::string::npos) return "";
    const std::size_t from = at + prefix.size();
    return text.substr(from, text.find('\n', from) - from);
}

// The FATAL report that the check says the run ends with: the text after "the run ends with
// FATAL " on the first line of the listing (the verdict aside) that ends with it. An answer
// quoted in a line may hold those words, but its closing quote follows them.
inline std::string check_fatal(const std::string& out) {
    const std::string marker = "the run ends with FATAL ";
    // The verdict's line is the last: the lines before it, each with its line end.
    std::istringstream lines(out.substr(0, out.rfind('\n', out.size() - 2) + 1));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t m = line.rfind(marker);
        if (m == std::string::npos) continue;
        const std::string text = line.substr(m + marker.size());
        if (text.find('"') == std::string::npos) return text;
    }
    return "";
}
