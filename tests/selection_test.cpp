// The selection list parser, one answer at a time, from one table: the items an answer selects,
// and how it ends (read to its line end, asked again without a message, or refused with the
// character named); the 254-cell estimate and the cell columns of the Z1D header line.
#include "support.h"
#include "z1d_format.h"

#include <set>

namespace {

struct ParseCase {
    const char* name;
    std::string piece; // as read: with its line end when it holds one
    int n;
    SelectionAnswer::End end;
    std::set<int> flags;         // flags 0..n that the applied entries set
    bool applied;                // an entry was applied (an empty line applies none)
    std::optional<char> invalid; // the character refused
};

std::set<int> flags_of(const SelectionAnswer& a) {
    std::set<int> set;
    for (auto [lo, hi] : a.entries)
        for (int k = lo; k <= hi; ++k) set.insert(k);
    return set;
}

class ParseSelection : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSelection, SelectsTheItemsOfTheList) {
    const ParseCase& c = GetParam();
    const SelectionAnswer a = parse_selection(c.piece, c.n);
    EXPECT_EQ(a.end, c.end);
    EXPECT_EQ(flags_of(a), c.flags);
    EXPECT_EQ(!a.entries.empty(), c.applied);
    EXPECT_EQ(a.invalid_char, c.invalid);
}

const SelectionAnswer::End kComplete = SelectionAnswer::complete;
const SelectionAnswer::End kRetry = SelectionAnswer::retry;
const SelectionAnswer::End kInvalid = SelectionAnswer::invalid;

INSTANTIATE_TEST_SUITE_P(
    Table, ParseSelection,
    ::testing::Values(
        ParseCase{"EmptyLine", "\n", 10, kComplete, {}, false, {}},
        ParseCase{"SeparatorsOnly", " , \t,\n", 10, kComplete, {}, false, {}},
        ParseCase{"One", "3\n", 10, kComplete, {3}, true, {}},
        ParseCase{"Commas", "1,3,5\n", 10, kComplete, {1, 3, 5}, true, {}},
        ParseCase{"Blanks", "1 3 5\n", 10, kComplete, {1, 3, 5}, true, {}},
        ParseCase{"Tab", "1\t3\n", 10, kComplete, {1, 3}, true, {}},
        ParseCase{"Ranges", "2-4, 7-8\n", 10, kComplete, {2, 3, 4, 7, 8}, true, {}},
        ParseCase{"OpenRange", "8-\n", 10, kComplete, {8, 9, 10}, true, {}},
        ParseCase{"OpenRangeAndBlanks", "8-   \n", 10, kComplete, {8, 9, 10}, true, {}},
        ParseCase{"BlankAfterRangeSign", "3- 5\n", 10, kComplete, {3, 4, 5}, true, {}},
        ParseCase{"CommaAfterRangeSign", "3-,5\n", 10, kComplete, {3, 4, 5}, true, {}},
        ParseCase{"UpperBoundCut", "8-20\n", 10, kComplete, {8, 9, 10}, true, {}},
        ParseCase{"AboveTheCount", "12\n", 10, kComplete, {}, true, {}},
        ParseCase{"Inverted", "5-3\n", 10, kComplete, {}, true, {}},
        ParseCase{"SecondRangeSign", "2-5-7\n", 10, kComplete, {5, 6, 7}, true, {}},
        ParseCase{"Zero", "0\n", 10, kComplete, {0}, true, {}},
        ParseCase{"FromZero", "0-2\n", 10, kComplete, {0, 1, 2}, true, {}},
        ParseCase{"Octal", "010\n", 10, kComplete, {8}, true, {}},
        ParseCase{"NotOctal", "08\n", 10, kComplete, {0}, true, {}},
        ParseCase{"Overflow", "99999\n", 10, kComplete, {0}, true, {}},
        ParseCase{"SixteenDigits", "0000000000000003\n", 10, kComplete, {0}, true, {}},
        ParseCase{"FifteenDigits", "000000000000003\n", 10, kComplete, {3}, true, {}},
        ParseCase{"LastLineWithoutEnd", "3", 10, kInvalid, {}, false, {}},
        ParseCase{"SeparatorBeforeRangeSign", "3 -5\n", 10, kRetry, {3}, true, {}},
        ParseCase{"LeadingRangeSign", "-5\n", 10, kRetry, {}, false, {}},
        ParseCase{"TwoRangeSigns", "3--5\n", 10, kRetry, {}, false, {}},
        ParseCase{"Semicolon", "1;2\n", 10, kInvalid, {}, false, ';'},
        ParseCase{"FullStop", "1.5\n", 10, kInvalid, {}, false, '.'},
        ParseCase{"LetterAfterAnEntry", "3,x\n", 10, kInvalid, {3}, true, 'x'},
        ParseCase{"Nul", std::string("1\0", 2) + "\n", 10, kInvalid, {}, false, '\0'},
        ParseCase{"LoneCarriageReturn", "1\r2\n", 10, kInvalid, {}, false, '\r'},
        ParseCase{"AboveAscii", "1\xe9\n", 10, kInvalid, {}, false, '\xe9'},
        ParseCase{"OneItem", "1-\n", 1, kComplete, {1}, true, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& instance) {
        return std::string(instance.param.name);
    });

// Every applied entry keeps its upper bound as typed, before the cut at the count, so that a
// closed range that runs past the last item is told from one that ends within them.
TEST(ParseSelection, KeepsTheUpperBoundOfEveryEntryAsTyped) {
    struct Case {
        const char* piece;
        std::vector<std::int32_t> typed; // per applied entry
    } cases[] = {
        {"1-3\n", {3}},      {"1-2\n", {2}},  {"2-9, 4\n", {9, 4}},
        {"3-\n", {3}},       {"3- 5\n", {5}}, {"7\n", {7}},
        {"010-012\n", {10}}, {"08\n", {0}},   {"1 2-5 6-\n", {1, 5, 3}},
        {"\n", {}},
    };
    for (const Case& c : cases) {
        const SelectionAnswer a = parse_selection(c.piece, 3);
        EXPECT_EQ(a.typed_hi, c.typed) << c.piece;
        EXPECT_EQ(a.typed_hi.size(), a.entries.size()) << c.piece;
    }
}

// The select-all mark lives for the whole call: an entry applied in an abandoned attempt keeps a
// later empty answer from selecting every item.
class SelectItems : public InProcess {};

TEST_F(SelectItems, AnEmptyAnswerSelectsAllOnlyWhileNoEntryWasApplied) {
    struct Case {
        std::string answers;
        std::vector<unsigned char> flags; // 0..3
    } cases[] = {
        {"\n", {1, 1, 1, 1}},
        {"3,x\n\n", {0, 0, 0, 0}},
        {"-1\n\n", {1, 1, 1, 1}},
        {"2 -3\n\n", {0, 0, 0, 0}},
        {std::string(254, ' ') + "\n", {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        answers(c.answers);
        std::vector<unsigned char> flags(4, 7);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        select_items("Select items (1-3)", flags.data(), 3);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(flags, c.flags);
    }
}

} // namespace

// The 254-cell estimate and the least resolution that passes it, on one table of zones.
TEST(OutputCells, EstimateAndLeastResolution) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> cells;
        std::vector<unsigned char> flags;
        int n;
        std::int64_t estimate; // at n
        int least;             // the least n that keeps within 254; 0 when none does
    };
    const Case cases[] = {
        {"TwoZonesOf100", {100, 100}, {1, 1}, 1, 202, 1},
        {"ThreeZonesOf100", {100, 100, 100}, {1, 1, 1}, 1, 303, 2},
        {"ThreeZonesOf100AtTwo", {100, 100, 100}, {1, 1, 1}, 2, 153, 2},
        {"OneZoneOf254", {254}, {1}, 1, 255, 2},
        {"OneZoneOf253", {253}, {1}, 1, 254, 1},
        {"UnselectedZonesDoNotCount", {1000, 10}, {0, 1}, 1, 11, 1},
        {"NoCellsCountsOne", {0, -4}, {1, 1}, 1, 2, 1},
        {"LargeZone", {30000}, {1}, 100, 301, 119},
        {"TooManyZones", std::vector<std::int32_t>(300, 1), std::vector<unsigned char>(300, 1), 1,
         600, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_cell_estimate(c.cells, c.flags, c.n), c.estimate) << c.name;
        const int least = least_resolution(c.cells, c.flags);
        EXPECT_EQ(least, c.least) << c.name;
        if (least > 1) {
            EXPECT_GT(output_cell_estimate(c.cells, c.flags, least - 1), 254) << c.name;
        }
    }
}

// The cell columns of the Z1D header line and the least n that keeps them, and the estimate,
// within 254; the estimate and the columns differ both ways.
TEST(OutputCells, ColumnsAndTheLeastResolutionWithinThem) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> cells;
        std::vector<unsigned char> flags;
        int n;
        std::int64_t columns; // at n
        int least;            // the least n within 254 columns and estimate; 0 when none is
    };
    std::vector<std::int32_t> apart(10, 49), pairs(128, 2);
    apart.push_back(7);
    pairs.push_back(1);
    const Case cases[] = {
        {"OneCell", {1}, {1}, 1, 1, 1},
        {"TwoCellsKeepBoth", {2}, {1}, 5, 2, 1},
        {"EveryThirdAndTheLast", {10}, {1}, 3, 5, 1}, // 1 3 6 9 10
        {"EveryThirdEndsOnTheLast", {12}, {1}, 3, 5, 1},
        {"EveryCellAtOne", {12}, {1}, 1, 12, 1},
        {"NoCellsNoColumn", {0, -4, 3}, {1, 1, 1}, 1, 3, 1},
        {"UnselectedZonesDoNotCount", {1000, 10}, {0, 1}, 1, 10, 1},
        // The estimate 254 at n = 2, and 265 columns.
        {"EstimatePassesFirst", apart, std::vector<unsigned char>(11, 1), 2, 265, 3},
        // 253 columns at n = 1, but the estimate is 257 there.
        {"ColumnsPassFirst", {101, 101, 0, 51}, {1, 1, 1, 1}, 1, 253, 2},
        {"FirstAndLastCellsAbove254", pairs, std::vector<unsigned char>(129, 1), 3, 257, 0},
        {"TooManyZones", std::vector<std::int32_t>(300, 1), std::vector<unsigned char>(300, 1), 1,
         300, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(z1d_cell_columns(c.cells, c.flags, c.n), c.columns) << c.name;
        EXPECT_EQ(std::int64_t(z1d_columns(c.cells, c.flags, c.n, 2).offsets.size()), c.columns)
            << c.name;
        const int least = least_column_resolution(c.cells, c.flags);
        EXPECT_EQ(least, c.least) << c.name;
        if (least > 0) {
            EXPECT_LE(z1d_cell_columns(c.cells, c.flags, least), 254) << c.name;
            EXPECT_LE(output_cell_estimate(c.cells, c.flags, least), 254) << c.name;
        }
        if (least > 1) {
            EXPECT_TRUE(z1d_cell_columns(c.cells, c.flags, least - 1) > 254 ||
                        output_cell_estimate(c.cells, c.flags, least - 1) > 254)
                << c.name;
        }
    }
}
