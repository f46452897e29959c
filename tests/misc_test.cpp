// Tests of the support services of a run: the reporter and the run log (reporter.h), the text
// formatters, the pause and the console input (Misc.h), the date parser, the integer conversions
// and the path operations.
#include "support.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

class Reporter : public InProcess {};

TEST_F(Reporter, ErrorGoesToStderrAndLogWithLocation) {
    auto log = open_log();
    // Level -2 sets the error count back to 0, so the 1 returned below comes from that one report
    // and not from an earlier one.
    error_msg(-2, __FILE__, 0, {});
    ::testing::internal::CaptureStderr();
    // The pieces are joined without a separator. Standard error gets the level and the text alone;
    // the log also gets the place, with "/any/where/Main.cpp" shortened to "Main".
    int count = error_msg(MSG_ERROR, "/any/where/Main.cpp", 42, {"Invalid character: ", ";"});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(err, "ERROR Invalid character: ;\n");
    log_close();
    std::string text = read_file(log);
    EXPECT_NE(text.find("ERROR  (file Main, line 42)\n Invalid character: ;\n"), std::string::npos)
        << text;
}

// Reports at MSG_ERROR raise the count that error_msg returns; notes and warnings are shown but
// leave it alone. The negative levels used here show nothing: -1 asks for the count, -2 and -5
// reset it.
TEST_F(Reporter, LevelsAndCount) {
    error_msg(-2, "", 0, {});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(error_msg(MSG_NOTE, "x.cpp", 1, {"a"}), 0);
    EXPECT_EQ(error_msg(MSG_WARNING, "x.cpp", 1, {"b"}), 0);
    EXPECT_EQ(error_msg(MSG_ERROR, "x.cpp", 1, {"c"}), 1);
    EXPECT_EQ(error_msg(MSG_ERROR, "x.cpp", 1, {"d"}), 2);
    EXPECT_EQ(error_msg(-1, "x.cpp", 1, {"not shown"}), 2);
    EXPECT_EQ(error_msg(-5, "x.cpp", 1, {"not shown"}), 0);
    EXPECT_EQ(error_msg(MSG_ERROR, "x.cpp", 1, {"e"}), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "NOTE a\nWARNING b\nERROR c\nERROR d\nERROR e\n");
}

TEST_F(Reporter, MessageIsCutAt255AndEndsAtAnEmptyPiece) {
    // Of these 300 characters 254 are shown, all 200 of a and 54 of b. The level word in front is
    // not part of that number.
    std::string a(200, 'a'), b(100, 'b');
    ::testing::internal::CaptureStderr();
    error_msg(MSG_NOTE, "x.cpp", 1, {a, b});
    // An empty piece ends the message, so "three" is dropped. A caller that passes a possibly
    // empty text in the middle loses what comes after it.
    error_msg(MSG_NOTE, "x.cpp", 1, {"one", "", "three"});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "NOTE " + a + std::string(54, 'b') + "\nNOTE one\n");
}

TEST_F(Reporter, FatalPausesConsumesALineAndEndsWithStatus1) {
    auto log = open_log();
    // Two lines, so that the pause can be seen to take exactly one: the read after the end of the
    // run must still find "next".
    answers("waiting line\nnext\n");
    ::testing::internal::CaptureStderr();
    int status = -1;
    try {
        error_msg(7, "/src/Heap.cpp", 9, {"gone"});
    } catch (const RunEnded& e) {
        status = e.status;
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "FATAL gone\nPress the ENTER key to continue...");
    EXPECT_EQ(error_msg(-1, "", 0, {}), 0); // level 7 is not counted
    std::string rest;
    EXPECT_EQ(in_read_line(rest), 0);
    EXPECT_EQ(rest, "next");
    std::string text = read_file(log); // written out by the end of the run
    EXPECT_TRUE(text.ends_with("FATAL  (file Heap, line 9)\n gone\n")) << text;
}

TEST_F(Reporter, FatalAtEndOfInputEndsOnceWithStatus1) {
    // With no input at all, get_line fails first, and the pause of its FATAL report then meets the
    // same end of input. The pause has to return quietly there; a report of its own would show up
    // as a second FATAL.
    answers("");
    ::testing::internal::CaptureStderr();
    int status = -1;
    try {
        get_line();
    } catch (const RunEnded& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "FATAL Failed to process input\nPress the ENTER key to continue...");
}

TEST_F(Reporter, PauseConsumesALongLineWholeAndReturnsAtEndOfInput) {
    // The line is far longer than the 254 characters of one in_read_piece call. A pause that took
    // only a part of it would leave the rest to be read as the next answer.
    answers(std::string(5000, 'x') + "\r\nafter\n");
    ::testing::internal::CaptureStderr();
    pause_enter();
    std::string line;
    EXPECT_EQ(in_read_line(line), 0);
    EXPECT_EQ(line, "after");
    pause_enter(); // end of input: returns
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Press the ENTER key to continue...Press the ENTER key to continue...");
}

// "Www Mmm dd hh:mm:ss yyyy" with English names and a zero-padded day of the month.
bool is_clock_text(const std::string& t) {
    // Each name takes four characters with its blank, so a match counts only at a multiple of 4:
    // "Mon " is found at 4, while "un M" is found at 1 and refused. A text that is not found gives
    // npos, which leaves 3 when divided by 4 and is refused as well.
    static const std::string days = "Sun Mon Tue Wed Thu Fri Sat ";
    auto digits = [&](std::size_t at, std::size_t n) {
        for (std::size_t i = at; i < at + n; ++i)
            if (t[i] < '0' || t[i] > '9') return false;
        return true;
    };
    auto month = [&] {
        for (const Month& m : kMonths)
            if (t.compare(4, 4, std::string(m.name) + " ") == 0) return true;
        return false;
    };
    // The length test must stay first. The lambdas index t without a bounds check, and && keeps
    // them from running on any text that does not have the positions 0 to 23.
    return t.size() == 24 && days.find(t.substr(0, 4)) % 4 == 0 && month() && digits(8, 2) &&
           t[10] == ' ' && digits(11, 2) && t[13] == ':' && digits(14, 2) && t[16] == ':' &&
           digits(17, 2) && t[19] == ' ' && digits(20, 4);
}

TEST_F(Reporter, RunLogHeadLines) {
    auto log = open_log();
    log_close();
    std::string text = read_file(log);
    std::string program = "Program: " + (dir_ / "prog").string() + "\n";
    ASSERT_TRUE(text.starts_with(program)) << text;
    std::string time = text.substr(program.size());
    // Label, clock text and line end make 7 + 24 + 1 = 32 characters. The assertion ends the test
    // before a shorter text reaches the substring calls, and it shows that opening and closing the
    // log writes nothing more.
    ASSERT_EQ(time.size(), 7u + 24u + 1u) << text;
    EXPECT_TRUE(time.starts_with("Time:  ")) << text;
    EXPECT_TRUE(is_clock_text(time.substr(7, 24))) << text;
    EXPECT_EQ(time.back(), '\n');
}

TEST_F(Reporter, ClockTextIsEnglishWhateverTheLocale) {
    // Takes the locale of the environment, whose day and month names may not be English. The C
    // locale is back before any check, so later tests are not affected.
    std::setlocale(LC_ALL, "");
    std::string text = clock_text();
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(is_clock_text(text)) << text;
    std::time_t now = std::time(nullptr);
    EXPECT_EQ(text.substr(20), std::to_string(std::localtime(&now)->tm_year + 1900));
}

TEST_F(Reporter, LogThatCannotBeCreatedEndsSilentlyWithStatus1) {
    // The log is named after the program, "prog" giving "prog.log". Unlike missing permissions, a
    // directory of that name makes the open fail even for root.
    std::filesystem::create_directory(dir_ / "prog.log"); // a directory stands where the log goes
    ::testing::internal::CaptureStderr();
    int status = -1;
    try {
        open_log();
    } catch (const RunEnded& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- Calendar and clock text ----------------------------------------------------------------

struct MonthCase {
    int first, last;
    const char *first_day, *first_date, *last_day, *last_date;
};

TEST_F(Reporter, DayAndDateTextOfEveryMonthsFirstAndLastDay) {
    // Each row starts one day after the row before it ends, so a wrong month length would show at
    // its edges. February ends at day 31 + 28 = 59: the year has 365 days and no leap day.
    const MonthCase months[] = {
        {1, 31, "Jan01", "1/1", "Jan31", "1/31"},
        {32, 59, "Feb01", "2/1", "Feb28", "2/28"},
        {60, 90, "Mar01", "3/1", "Mar31", "3/31"},
        {91, 120, "Apr01", "4/1", "Apr30", "4/30"},
        {121, 151, "May01", "5/1", "May31", "5/31"},
        {152, 181, "Jun01", "6/1", "Jun30", "6/30"},
        {182, 212, "Jul01", "7/1", "Jul31", "7/31"},
        {213, 243, "Aug01", "8/1", "Aug31", "8/31"},
        {244, 273, "Sep01", "9/1", "Sep30", "9/30"},
        {274, 304, "Oct01", "10/1", "Oct31", "10/31"},
        {305, 334, "Nov01", "11/1", "Nov30", "11/30"},
        {335, 365, "Dec01", "12/1", "Dec31", "12/31"},
    };
    for (const MonthCase& m : months) {
        EXPECT_STREQ(day_text(m.first), m.first_day);
        EXPECT_STREQ(date_text(m.first), m.first_date);
        EXPECT_STREQ(day_text(m.last), m.last_day);
        EXPECT_STREQ(date_text(m.last), m.last_date);
    }
    EXPECT_EQ(error_msg(-1, "", 0, {}), 0);
}

TEST_F(Reporter, DayOutsideTheYearGivesTextAndOneError) {
    // Below 1 the number is printed as it stands behind January. Past 365 it counts on in
    // December, less the 334 days before that month: 366 gives 32 and 400 gives 66.
    struct Case {
        int day;
        const char *day_text, *date_text;
    } cases[] = {{0, "Jan00", "1/0"},
                 {-5, "Jan-5", "1/-5"},
                 {366, "Dec32", "12/32"},
                 {400, "Dec66", "12/66"}};
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        error_msg(-2, "", 0, {});
        EXPECT_STREQ(day_text(c.day), c.day_text);
        EXPECT_EQ(error_msg(-1, "", 0, {}), 1);
        EXPECT_STREQ(date_text(c.day), c.date_text);
        EXPECT_EQ(error_msg(-1, "", 0, {}), 2);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR invalid day number: 366\n"), std::string::npos);
}

TEST_F(Reporter, FarDayNumbersStayWithinTheSlot) {
    ::testing::internal::CaptureStderr();
    for (int day : {INT_MIN, -1000000, 10334, 99999999, INT_MAX}) {
        EXPECT_LE(std::strlen(day_text(day)), 7u);
        EXPECT_LE(std::strlen(date_text(day)), 7u);
    }
    EXPECT_STREQ(day_text(10333), "Dec9999");
    EXPECT_STREQ(day_text(INT_MAX), "Dec??");
    ::testing::internal::GetCapturedStderr();
}

TEST_F(Reporter, TimeText) {
    struct Case {
        // 86400 is valid and gives 24:00:00, the end of the day, not 00:00:00 of the next one.
        // 45296 is 12 * 3600 + 34 * 60 + 56.
        int seconds;
        const char* text;
    } cases[] = {{0, "00:00:00"},     {59, "00:00:59"},    {3600, "01:00:00"},
                 {86399, "23:59:59"}, {86400, "24:00:00"}, {45296, "12:34:56"}};
    for (const Case& c : cases) EXPECT_STREQ(time_text(c.seconds), c.text);
}

TEST_F(Reporter, TimeOutsideTheDayIsFatal) {
    for (int seconds : {-1, 86401}) {
        // The pause after a FATAL report reads input, so it gets an empty answer file here and
        // returns at once instead of waiting for a key.
        answers("");
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(time_text(seconds), RunEnded);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "FATAL invalid time: " + std::to_string(seconds) +
                      "\nPress the ENTER key to continue...");
    }
}

TEST_F(Reporter, SlotsAlternate) {
    // int_text returns a pointer into one of two slots used in turn. Two results can be used side
    // by side, but a third call overwrites the first, so a text needed for longer has to be
    // copied.
    const char* a = int_text(1);
    const char* b = int_text(2);
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(b, "2");
    int_text(3);
    EXPECT_STREQ(a, "3"); // the third call reuses the first slot
    EXPECT_STREQ(b, "2");
    EXPECT_STREQ(int_text(INT_MIN), "-2147483648");
    const char* d1 = day_text(1);
    const char* d2 = day_text(2);
    EXPECT_STREQ(d1, "Jan01");
    EXPECT_STREQ(d2, "Jan02");
}

TEST_F(Reporter, ParseDate) {
    // Blanks, case and the order of letters and digits do not matter: "j 0 a 1 n" is Jan01, and "
    // Jul 4  " is day 181 + 4 = 185. The name must have three letters and the day one or two
    // digits that exist in the month. Any other character refuses the text, a tab included.
    struct Case {
        const char* text;
        int day; // 0: rejected
    } cases[] = {
        {"Jan01", 1},     {"jan1", 1},   {"JAN 1", 1}, {"1 jan", 1},    {"01Jan", 1},
        {"j 0 a 1 n", 1}, {"Feb28", 59}, {"mar1", 60}, {"dec 31", 365}, {"  Jul 4  ", 185},
        {"Feb29", 0},     {"Apr31", 0},  {"Jan0", 0},  {"Jan00", 0},    {"Jan", 0},
        {"Jan001", 0},    {"June1", 0},  {"Sept1", 0}, {"Jn01", 0},     {"Jan-1", 0},
        {"Jan.1", 0},     {"Jan\t1", 0}, {"", 0},      {"   ", 0},      {"12", 0},
        {"Jan1\xe9", 0},
    };
    for (const Case& c : cases) {
        int day = -7;
        int status = parse_date(c.text, &day) ? 0 : 1;
        if (c.day == 0) {
            EXPECT_EQ(status, 1) << c.text;
        } else {
            EXPECT_EQ(status, 0) << c.text;
            EXPECT_EQ(day, c.day) << c.text;
        }
    }
}

TEST_F(Reporter, StrEqual) {
    EXPECT_TRUE(str_equal("Jan", "Jan"));
    EXPECT_FALSE(str_equal("Jan", "Ja"));
    EXPECT_FALSE(str_equal("Ja", "Jan"));
    EXPECT_TRUE(str_equal("", ""));
    EXPECT_FALSE(str_equal("jan", "Jan"));
}

// ---- Integer conversions --------------------------------------------------------------------

TEST_F(Reporter, StrToLong) {
    // The base follows the prefix as in C: "052" and "0x2A" are both 42, and "08" fails because 8
    // is no octal digit. White space and a sign may come first, but nothing may follow the number.
    // The empty text is accepted as 0, while a lone blank is refused. "0xffffffff" is out of range
    // and does not turn into -1.
    struct Case {
        const char* text;
        int status;
        std::int32_t value;
    } cases[] = {
        {"42", 0, 42},
        {" 42", 0, 42},
        {"42 ", 1, 0},
        {"+42", 0, 42},
        {"-42", 0, -42},
        {"052", 0, 42},
        {"0x2A", 0, 42},
        {"0X2a", 0, 42},
        {"08", 1, 0},
        {"09", 1, 0},
        {"", 0, 0},
        {" ", 1, 0},
        {"-", 1, 0},
        {"0x", 1, 0},
        {"0", 0, 0},
        {"2147483647", 0, INT_MAX},
        {"2147483648", 1, 0},
        {"-2147483648", 0, INT_MIN},
        {"-2147483649", 1, 0},
        {"99999999999999999999999", 1, 0},
        {"1.5", 1, 0},
        {"1e3", 1, 0},
        {"\t\n7", 0, 7},
        {"0xffffffff", 1, 0},
        {"0x7fffffff", 0, INT_MAX},
    };
    for (const Case& c : cases) {
        // Starts at 99 to show that a refused text stores 0, so a default put there beforehand
        // does not survive a failure.
        std::int32_t value = 99;
        EXPECT_EQ(str_to_long(c.text, &value), c.status) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

TEST_F(Reporter, StrToInt) {
    // The range is that of 16 bits although the result is an int, so 32768 is refused.
    struct Case {
        const char* text;
        int status, value;
    } cases[] = {{"32767", 0, 32767},  {"-32768", 0, -32768}, {"32768", 1, 0}, {"-32769", 1, 0},
                 {"0x7fff", 0, 32767}, {"99999", 1, 0},       {"010", 0, 8},   {"abc", 1, 0}};
    for (const Case& c : cases) {
        int value = 99;
        EXPECT_EQ(str_to_int(c.text, &value), c.status) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// The midnights of a period's days from Jan01 of the stored period's first year: a year on where
// the days go back, and from the start when the first day lies before the stored first day.
TEST(PeriodMidnights, CountAYearOnWhereTheDaysGoBack) {
    constexpr std::int64_t kDay = 86400, kYear = 365 * kDay;
    struct Case {
        const char* name;
        int stored_first;
        std::vector<int> days;
        std::vector<std::int64_t> midnights;
    } cases[] = {
        {"within a year", 1, {1, 2, 3}, {0, kDay, 2 * kDay}},
        {"over the year end", 364, {364, 365, 1}, {363 * kDay, 364 * kDay, kYear}},
        {"after the stored year end", 364, {2, 3}, {kYear + kDay, kYear + 2 * kDay}},
        {"twice over the year end",
         365,
         {365, 1, 365, 1},
         {364 * kDay, kYear, kYear + 364 * kDay, 2 * kYear}},
        {"first day unknown", 0, {40, 41}, {39 * kDay, 40 * kDay}},
    };
    for (const Case& c : cases) {
        // A new object for each case, because next goes by the day before. The days 365, 1, 365, 1
        // give midnights 364, 365, 729 and 730 days on. A first day of 2 with a stored first day
        // of 364 already counts as the next year: 365 + 1 = 366 days.
        PeriodMidnights midnights(c.stored_first);
        std::vector<std::int64_t> got;
        for (int day : c.days) got.push_back(midnights.next(day));
        EXPECT_EQ(got, c.midnights) << c.name;
    }
}

// The decimal numbers of options, TESSAVO_THREADS and the summary table: one number of digits with
// an optional '-', the whole text and nothing else, within the type.
TEST(WholeDecimal, TakesOnlyTheWholeTextAsOneNumber) {
    // Stricter than str_to_long: no blank, no '+', no base prefix and no empty text.
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value; // when ok
    } cases[] = {{"42", true, 42},        {"0", true, 0},
                 {"007", true, 7}, // decimal, not octal
                 {"-5", true, -5},        {"2147483647", true, INT_MAX},
                 {"", false, 0},          {"+5", false, 0},
                 {" 5", false, 0},        {"5 ", false, 0},
                 {"5x", false, 0},        {"0x10", false, 0},
                 {"1.0", false, 0},       {"-", false, 0},
                 {"2147483648", false, 0}}; // past int
    for (const Case& c : cases) {
        int value = 99;
        EXPECT_EQ(whole_decimal(c.text, value), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
    // The limit follows the type of the variable passed: 2^63 - 1 still fits in 64 bits, and one
    // more is refused.
    std::int64_t wide = 0;
    EXPECT_TRUE(whole_decimal("9223372036854775807", wide));
    EXPECT_EQ(wide, INT64_MAX);
    EXPECT_FALSE(whole_decimal("9223372036854775808", wide));
}

// ---- Console input --------------------------------------------------------------------------

TEST_F(Reporter, PromptLineShowsThePromptAndReadsLines) {
    answers("first\r\nsecond\n\nlast");
    char buf[40];
    ::testing::internal::CaptureStderr();
    EXPECT_STREQ(prompt_line("Enter output start date (Jan01)", buf), "first");
    EXPECT_STREQ(prompt_line("", buf), "second");
    EXPECT_STREQ(prompt_line("", buf), "");
    EXPECT_STREQ(prompt_line("", buf), "last");
    // The first call alone passed a prompt, and ": " was added to it. An empty prompt shows
    // nothing, not even the colon.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Enter output start date (Jan01): ");
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(prompt_line("", buf), RunEnded);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "FATAL Failed to process input\nPress the ENTER key to continue...");
}

TEST_F(Reporter, PromptLineCutsALongAnswerAndConsumesItWhole) {
    answers(std::string(100, 'a') + "\nnext\n");
    // Room for 39 characters and the closing NUL. The other 61 of the 100 go with their line, so
    // they cannot pass for the answer to the next question.
    char buf[40];
    bool cut = false;
    prompt_line("", buf, &cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(std::string(buf), std::string(39, 'a'));
    prompt_line("", buf, &cut);
    EXPECT_FALSE(cut);
    EXPECT_STREQ(buf, "next");
}

TEST_F(Reporter, PromptLineTellsWhenANulEndsTheTextEarly) {
    // The length is given because a plain literal would end at its first NUL: 7 bytes for the
    // first line and 6 for the second. The flag is set although the buffer has room, since the
    // text that buf shows is shorter than the line read.
    answers(std::string("\0Jan01\nJan01\n", 13));
    char buf[40];
    bool cut = false;
    prompt_line("", buf, &cut);
    EXPECT_TRUE(cut);
    EXPECT_STREQ(buf, "");
    prompt_line("", buf, &cut);
    EXPECT_FALSE(cut);
    EXPECT_STREQ(buf, "Jan01");
}

TEST_F(Reporter, CrLfAndLfGiveTheSameLines) {
    for (const char* text : {"a\nb c\n\nd", "a\r\nb c\r\n\r\nd", "a\r\nb c\n\r\nd\r\n"}) {
        answers(text);
        std::vector<std::string> lines;
        std::string line;
        while (in_read_line(line) == 0) lines.push_back(line);
        EXPECT_EQ(lines, (std::vector<std::string>{"a", "b c", "", "d"})) << text;
    }
    answers("a\rb\r"); // a carriage return without a line feed is part of the line
    std::string line;
    ASSERT_EQ(in_read_line(line), 0);
    EXPECT_EQ(line, "a\rb\r");
}

TEST_F(Reporter, PiecesOf254Characters) {
    // CR LF counts as one character, so the first line is 301 long and comes in pieces of 254 and
    // 47. The second, 253 and its line end, fills one piece exactly, and no empty piece follows
    // it.
    answers(std::string(300, ' ') + "\r\n" + std::string(253, 'x') + "\nend");
    char buf[255];
    EXPECT_EQ(in_read_piece(buf), 254u);
    EXPECT_EQ(in_read_piece(buf), 47u); // 46 blanks and the line end
    EXPECT_EQ(buf[46], '\n');
    EXPECT_EQ(in_read_piece(buf), 254u);
    EXPECT_EQ(buf[253], '\n');
    EXPECT_EQ(in_read_piece(buf), 3u);
    EXPECT_STREQ(buf, "end");
    EXPECT_EQ(in_read_piece(buf), 0u);
}

TEST_F(Reporter, NulBytesAreCharactersOfTheLine) {
    answers(std::string("a\0b\n", 4));
    char buf[255];
    // The length has to come from the return value, as strlen would stop at the NUL in buf[1].
    EXPECT_EQ(in_read_piece(buf), 4u);
    EXPECT_EQ(buf[1], '\0');
    EXPECT_EQ(buf[3], '\n');
}

// ---- Paths ----------------------------------------------------------------------------------

TEST(Paths, Split) {
    // The directory keeps its last slash or backslash, and the extension starts at the last dot
    // behind that: "a.b/run7" has none, "run.7.x" has ".x". A name whose only dot comes first is
    // all extension.
    struct Case {
        const char *path, *drive, *dir, *base, *ext;
    } cases[] = {
        {"run7", "", "", "run7", ""},
        {"run7.dat", "", "", "run7", ".dat"},
        {"C:\\data\\run7", "C:", "\\data\\", "run7", ""},
        {"data/run7", "", "data/", "run7", ""},
        {"a.b/run7", "", "a.b/", "run7", ""},
        {"a.b\\c/run.7.x", "", "a.b\\c/", "run.7", ".x"},
        {"D:run7.rz1", "D:", "", "run7", ".rz1"},
        {"/usr/local/bin/tessavo", "", "/usr/local/bin/", "tessavo", ""},
        {"dir/", "", "dir/", "", ""},
        {".hidden", "", "", "", ".hidden"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        PathParts parts;
        EXPECT_EQ(path_split(c.path, parts), 0) << c.path;
        EXPECT_EQ(parts.drive, c.drive) << c.path;
        EXPECT_EQ(parts.dir, c.dir) << c.path;
        EXPECT_EQ(parts.base, c.base) << c.path;
        EXPECT_EQ(parts.ext, c.ext) << c.path;
    }
}

TEST(Paths, SplitCutsLongPartsAndSaysSo) {
    PathParts parts;
    // With its slash this directory has 301 characters. It is cut to 255 and the status tells so,
    // but the base name behind it is still found whole.
    std::string dir(300, 'd');
    EXPECT_EQ(path_split(dir + "/" + "run7.rz1", parts), 1);
    EXPECT_EQ(parts.dir.size(), 255u);
    EXPECT_EQ(parts.base, "run7");
    EXPECT_EQ(path_split(std::string(256, 'b'), parts), 1);
    EXPECT_EQ(parts.base.size(), 255u);
    EXPECT_EQ(path_split(std::string(255, 'b') + "." + std::string(254, 'e'), parts), 0);
    EXPECT_EQ(path_split("run7." + std::string(300, 'e'), parts), 0); // no path uses it
    EXPECT_EQ(parts.ext.size(), 255u);
}

TEST(Paths, Compose) {
    // Missing separators are put in, ':' after the drive, a backslash after the directory and '.'
    // before the extension; those already there are not doubled.
    struct Case {
        const char *drive, *dir, *base, *ext, *path;
    } cases[] = {
        {"", "", "run7", ".rz1", "run7.rz1"},
        {"", "", "run7", "rz1", "run7.rz1"},
        {"", "", "run7", "", "run7"},
        {"C:", "\\data\\", "run7", ".rxr", "C:\\data\\run7.rxr"},
        {"C", "data", "run7", ".z1d", "C:data\\run7.z1d"},
        {"", "data/", "run7", ".rz1", "data/run7.rz1"},
        {"", "a.b/", "prog", ".log", "a.b/prog.log"},
    };
    for (const Case& c : cases) {
        std::string path = "old";
        EXPECT_EQ(path_compose(path, c.drive, c.dir, c.base, c.ext), 0);
        EXPECT_EQ(path, c.path);
    }
}

TEST(Paths, ComposeRefusesMoreThan259Characters) {
    std::string path;
    // 251 characters of directory, 4 of base and 4 of extension make 259, and one more letter
    // makes 260. The path is then emptied, not cut to a name that could belong to another file.
    std::string dir(250, 'd');
    EXPECT_EQ(path_compose(path, "", dir + "/", "abcd", ".rz1"), 0); // 259 characters
    EXPECT_EQ(path.size(), 259u);
    EXPECT_EQ(path_compose(path, "", dir + "/", "abcde", ".rz1"), 1);
    EXPECT_EQ(path, "");
}

} // namespace
