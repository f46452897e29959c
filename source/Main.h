// Main: the conversion of a project's 1D-zone results (RXR header and RZ1 records) into Z1D files.
// The program's entry calls tessavo_main; tests and fuzzers call it and the dialogue steps
// directly.
#pragma once

#include <cstdint>     // std::int32_t
#include <optional>    // the invalid character of an answer
#include <string_view> // one answer to a selection prompt
#include <utility>     // std::pair
#include <vector>      // the entries of an answer

// The whole run: argument test, run log, RXR and RZ1 files, dialogue, Z1D files. Returns the exit
// status of a complete run (0), of the usage text (1) and of --help and --version (0); every
// other end throws RunEnded (Misc.h) after the run's files and blocks have been written out and
// returned.
int tessavo_main(int argc, char** argv);

// What one answer to a selection prompt selects. `entries` are the ranges lo..hi of the entries
// applied, in order (hi already cut to n; an entry whose lo exceeds hi selects nothing but still
// counts as applied); flag k of the selection is set when k lies in one of them.
struct SelectionAnswer {
    enum End {
        complete, // the answer was read to its line end
        retry,    // a range sign without its lower bound: asked again, with no message
        invalid,  // a character that no list holds, or the end of the piece without a line end
    } end = complete;
    std::optional<char> invalid_char; // for `invalid`: the character; none at the piece's end
    std::vector<std::pair<std::int32_t, std::int32_t>> entries;
};

// Parses one piece of an answer (at most 254 characters, with its '\n' when it holds the line
// end) as a selection list of n items.
SelectionAnswer parse_selection(std::string_view piece, int n);

// Asks with the prompt until a selection list has been read to its line end, and leaves the chosen
// items 1..n in flags[1..n] (flags[0] belongs to no item). flags holds n + 1 bytes.
void select_items(const char* prompt, unsigned char* flags, int n);

// 0 when every day of the cyclic period start..end lies in the stored period first..last, else 1.
int check_period(int start, int end, int first, int last);
