// Fuzz harness of the selection-list reader: the first byte chooses the number of items n (1 to
// 64), the other bytes are the answer input of one select_items call. The result is checked
// against a plain model of the selection rules written here: the same flags 0..n (each 0 or 1),
// nothing written past flag n, the same number of ERROR reports, the same end (a return, or the
// FATAL report at the end of input), and after a return the input consumed exactly through the
// line that completed the selection.
#include "fuzz_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPiece = 254; // characters of an answer examined at a time
constexpr std::size_t kGuard = 16;  // bytes after flag n that must stay as they were
constexpr unsigned char kPoison = 0xA5;

// The answer bytes as the reader sees them: CR LF counts as one line end.
struct LogicalInput {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t pos = 0;

    int next() {
        if (pos >= size) return EOF;
        int c = bytes[pos++];
        if (c == '\r' && pos < size && bytes[pos] == '\n') {
            ++pos;
            return '\n';
        }
        return c;
    }
};

// A number of the list: decimal, octal after a leading 0, and 0 for anything that does not
// convert (an 8 or 9 after a leading 0, a value above 32767, more than 15 digits).
int model_number(const std::string& digits) {
    if (digits.size() > 15) return 0;
    const int base = digits[0] == '0' ? 8 : 10;
    long value = 0;
    for (char c : digits) {
        int d = c - '0';
        if (d >= base) return 0;
        value = value * base + d;
    }
    return value > 32767 ? 0 : static_cast<int>(value);
}

struct Outcome {
    bool fatal = false;
    std::vector<unsigned char> flags;
    int errors = 0;
    std::size_t consumed = 0;
};

Outcome model_select(const std::uint8_t* bytes, std::size_t size, int n) {
    Outcome out;
    LogicalInput in{bytes, size};
    bool select_all = true;
    for (;;) {
        out.flags.assign(std::size_t(n) + 1, 0);
        std::string piece;
        while (piece.size() < kPiece) {
            int c = in.next();
            if (c == EOF) break;
            piece += static_cast<char>(c);
            if (c == '\n') break;
        }
        if (piece.empty()) {
            out.fatal = true;
            out.consumed = size;
            return out;
        }

        std::string digits;
        bool range_open = false, finished = false, abandoned = false;
        int lo = 0, hi = 0;
        auto apply = [&] {
            if (!digits.empty()) {
                hi = model_number(digits);
                if (!range_open) lo = hi;
                digits.clear();
            }
            if (hi > n) hi = n;
            for (int k = lo; k <= hi; ++k) out.flags[std::size_t(k)] = 1;
            range_open = false;
            select_all = false;
        };
        for (char c : piece) {
            if (c >= '0' && c <= '9') {
                digits += c;
            } else if (c == '-') {
                if (digits.empty()) {
                    abandoned = true;
                    break;
                }
                lo = model_number(digits);
                digits.clear();
                range_open = true;
            } else if (c == ' ' || c == '\t' || c == ',') {
                if (!digits.empty()) apply();
            } else if (c == '\n') {
                if (!digits.empty() || range_open) {
                    if (digits.empty()) hi = n;
                    apply();
                }
                finished = true;
                break;
            } else {
                ++out.errors;
                abandoned = true;
                break;
            }
        }
        if (finished) break;
        if (!abandoned) ++out.errors; // the piece ended without a line end
    }
    if (select_all) out.flags.assign(std::size_t(n) + 1, 1);
    out.consumed = in.pos;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int n = data[0] % 64 + 1;
    const std::uint8_t* answer = data + 1;
    const std::size_t answer_size = size - 1;

    reset_run_state();
    error_msg(-2, __FILE__, __LINE__, {}); // error count 0
    std::vector<unsigned char> flags(std::size_t(n) + 1 + kGuard, kPoison);

    bool fatal = false;
    long consumed = -1;
    {
        AnswerFile answers(std::string(reinterpret_cast<const char*>(answer), answer_size));
        try {
            select_items("Select items", flags.data(), n);
            consumed = long(in_consumed());
        } catch (const RunEnded& end) {
            FUZZ_CHECK(end.status == 1, "run ended with status %d", end.status);
            fatal = true;
        }
    }
    const int errors = error_msg(-1, __FILE__, __LINE__, {});
    reset_run_state();

    const Outcome want = model_select(answer, answer_size, n);
    FUZZ_CHECK(fatal == want.fatal, "n=%d: %s, expected %s", n, fatal ? "FATAL" : "a return",
               want.fatal ? "FATAL" : "a return");
    FUZZ_CHECK(errors == want.errors, "n=%d: %d ERROR reports, expected %d", n, errors,
               want.errors);
    for (std::size_t i = std::size_t(n) + 1; i < flags.size(); ++i)
        FUZZ_CHECK(flags[i] == kPoison, "n=%d: byte %zu past the flags was written", n, i);
    if (fatal) return 0;
    for (int i = 0; i <= n; ++i) {
        FUZZ_CHECK(flags[std::size_t(i)] <= 1, "n=%d: flag %d is %d", n, i, flags[std::size_t(i)]);
        FUZZ_CHECK(flags[std::size_t(i)] == want.flags[std::size_t(i)],
                   "n=%d: flag %d is %d, expected %d", n, i, flags[std::size_t(i)],
                   want.flags[std::size_t(i)]);
    }
    FUZZ_CHECK(consumed == long(want.consumed), "n=%d: %ld answer bytes consumed, expected %zu", n,
               consumed, want.consumed);
    return 0;
}
