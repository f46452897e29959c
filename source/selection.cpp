// Selection lists and output cells: the parser of a selection answer and the 254-cell estimate.
#include "selection.h"

#include "numbers.h" // str_to_int: the numbers of a list

#include <algorithm> // std::max
#include <string>    // an answer with its line end

SelectionAnswer parse_selection(std::string_view piece, int n) {
    SelectionAnswer answer;
    char digits[kNumberDigits + 1] = {};
    int ndigits = 0; // digits typed; those beyond kNumberDigits are not kept
    bool range_open = false;
    std::int32_t lo = 0, hi = 0;

    auto pending_value = [&]() {
        int value = 0;
        if (ndigits <= kNumberDigits) {
            digits[ndigits] = '\0';
            str_to_int(digits, &value);
        }
        ndigits = 0;
        return value; // 0 for a number that does not convert
    };
    auto apply = [&]() {
        if (ndigits > 0) {
            hi = pending_value();
            if (!range_open) lo = hi;
        }
        answer.typed_hi.push_back(hi);
        if (hi > n) hi = n;
        answer.entries.emplace_back(lo, hi);
        range_open = false;
    };

    for (char c : piece) {
        if (c >= '0' && c <= '9') {
            if (ndigits < kNumberDigits) digits[ndigits] = c;
            if (ndigits <= kNumberDigits) ++ndigits;
        } else if (c == '-') {
            if (ndigits == 0) { // a range sign without its lower bound
                answer.end = SelectionAnswer::retry;
                return answer;
            }
            lo = pending_value();
            range_open = true;
        } else if (c == ' ' || c == '\t' || c == ',') {
            if (ndigits > 0) apply();
        } else if (c == '\n') {
            if (ndigits > 0 || range_open) {
                if (ndigits == 0) hi = n;
                apply();
            }
            answer.end = SelectionAnswer::complete;
            return answer;
        } else {
            answer.end = SelectionAnswer::invalid;
            answer.invalid_char = c;
            return answer;
        }
    }
    answer.end = SelectionAnswer::invalid; // the piece ended without a line end
    return answer;
}

ItemChoice choose_items(std::string_view answer, int n) {
    ItemChoice c;
    if (answer.size() > kListMax) {
        c.kind = ItemChoice::too_long;
        return c;
    }
    const SelectionAnswer a = parse_selection(std::string(answer) + "\n", n);
    if (a.end == SelectionAnswer::retry) {
        c.kind = ItemChoice::retry;
        return c;
    }
    if (a.end == SelectionAnswer::invalid) {
        c.kind = ItemChoice::invalid;
        c.invalid_char = a.invalid_char;
        return c;
    }
    c.flags.assign(std::size_t(std::max(n, 0)), a.entries.empty() ? 1 : 0);
    for (std::size_t k = 0; k < a.entries.size(); ++k) {
        const auto [lo, hi] = a.entries[k];
        if (hi < 1 || lo > hi) {
            c.kind = ItemChoice::selects_nothing;
            c.entry = k;
            c.lo = lo;
            c.hi = hi;
            c.flags.clear();
            return c;
        }
        if (k < a.typed_hi.size() && a.typed_hi[k] > n) {
            c.kind = ItemChoice::runs_past;
            c.entry = k;
            c.lo = lo;
            c.hi = a.typed_hi[k];
            c.flags.clear();
            return c;
        }
        for (std::int32_t i = std::max(lo, 1); i <= hi; ++i) c.flags[std::size_t(i - 1)] = 1;
    }
    return c;
}

std::int64_t output_cell_estimate(std::span<const std::int32_t> zone_cells,
                                  std::span<const unsigned char> zone_flags, int n) {
    std::int64_t estimate = 0;
    for (std::size_t z = 0; z < zone_cells.size() && z < zone_flags.size(); ++z)
        if (zone_flags[z]) estimate += std::max(zone_cells[z], 0) / n + 1;
    return estimate;
}

int least_resolution(std::span<const std::int32_t> zone_cells,
                     std::span<const unsigned char> zone_flags) {
    // The estimate only falls as n grows, down to one per zone once n exceeds every count.
    return least_resolution_where(zone_cells, [&](int n) {
        return output_cell_estimate(zone_cells, zone_flags, n) <= kMaxOutputCells;
    });
}
