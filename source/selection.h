// Selection lists and the output cells: the syntax of an answer that selects contaminants or 1D
// zones, the cells of a zone that the cell output resolution keeps, and the estimate of the
// output cells that the 254-cell test is made on.
#pragma once

#include <cstddef>     // std::size_t
#include <cstdint>     // std::int32_t, std::int64_t
#include <optional>    // the invalid character of an answer
#include <span>        // zone cell counts and flags
#include <string_view> // one answer to a selection prompt
#include <utility>     // std::pair
#include <vector>      // the entries of an answer

// Limits of the dialogue's answers.
inline constexpr std::size_t kSelectionPiece = 254; // characters of an answer read at a time
inline constexpr std::size_t kListMax = kSelectionPiece - 1; // characters of one whole answer
inline constexpr int kNumberDigits = 15;             // digits kept of a number in a selection list
inline constexpr std::size_t kResolutionMax = 18;    // characters of a resolution answer
inline constexpr std::int64_t kMaxOutputCells = 254; // the most the estimate may be
inline constexpr int kMaxResolution = 32767;         // the largest n the dialogue reads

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
    // Per entry: its upper bound as typed, before the cut to n (n for an open range), so that a
    // closed range that runs past the last item can be told from one that ends within them.
    std::vector<std::int32_t> typed_hi;
};

// Parses one piece of an answer (at most kSelectionPiece characters, with its '\n' when it holds
// the line end) as a selection list of n items.
SelectionAnswer parse_selection(std::string_view piece, int n);

// What one whole answer (at most kListMax characters, without its line end) selects of n items
// when every entry must select some item, as answers written in advance are checked: the flags of
// the items, or why the answer is refused.
struct ItemChoice {
    enum Kind {
        ok,
        too_long,        // more than kListMax characters
        retry,           // a range sign without its lower bound
        invalid,         // a character that no list holds: invalid_char
        selects_nothing, // entry `entry` (from 0), the range lo..hi as parsed, holds no item
        runs_past,       // entry `entry`, a closed range lo..hi as typed, runs past item n
    } kind = ok;
    std::optional<char> invalid_char;
    std::size_t entry = 0;
    std::int32_t lo = 0, hi = 0;      // runs_past: hi as typed
    std::vector<unsigned char> flags; // ok: position i is item i + 1; no entry selects all
};
ItemChoice choose_items(std::string_view answer, int n);

// Calls emit(k) for the output cells k (1-based) of a zone of c >= 1 cells at the cell output
// resolution n: every n-th cell, the first and the last, in ascending order.
template <typename Emit>
void for_output_cells(std::int64_t c, std::int64_t n, Emit emit) {
    emit(1);
    for (std::int64_t k = n == 1 ? 2 : n; k <= c; k += n) emit(k);
    if (c > 1 && c % n != 0) emit(c);
}

// The output cell estimate of the 254-cell test: cells / n + 1 for every selected zone (flag z
// set, zero-based), a zone of no cells included; a negative count holds no cell.
std::int64_t output_cell_estimate(std::span<const std::int32_t> zone_cells,
                                  std::span<const unsigned char> zone_flags, int n);

// The least resolution n >= 1 at which fits(n) holds, or 0 when none does: fits is a test of the
// output cells of the zones that, once it holds at some n, holds at every larger one. It is tried
// up to the count of the largest zone + 1 (at most kMaxResolution), past which a zone's output
// cells no longer change.
template <typename Fits>
int least_resolution_where(std::span<const std::int32_t> zone_cells, Fits fits) {
    std::int32_t most = 0;
    for (std::int32_t c : zone_cells) most = c > most ? c : most;
    const int top = most < kMaxResolution ? int(most) + 1 : kMaxResolution;
    if (!fits(top)) return 0;
    int lo = 1, hi = top; // fits(hi) holds
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (fits(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The least resolution n >= 1 at which the estimate keeps within kMaxOutputCells, or 0 when none
// does (more than 254 zones are selected).
int least_resolution(std::span<const std::int32_t> zone_cells,
                     std::span<const unsigned char> zone_flags);
