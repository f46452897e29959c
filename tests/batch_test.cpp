// In-process tests of the pieces of tessavo-batch that need no process: the list (its fields,
// comments, default answer files and mistakes, one table of lines), the summary table written and
// read back in both forms, the rows of a Z1D file as the table tells them, and a project's lock.
#include "batch_list.h"
#include "batch_project.h"
#include "batch_table.h"
#include "support.h"

#include <fcntl.h>    // a second descriptor of the lock file
#include <sys/file.h> // flock
#include <sys/stat.h> // mkfifo
#include <unistd.h>   // getpid

#include <fstream>
#include <functional> // the things in the lock's place

namespace {

namespace fs = std::filesystem;

struct ListCase {
    const char* name;
    std::string text;
    std::vector<ListEntry> entries;
    std::string mistake; // after "LIST: "
};

TEST(BatchList, LinesFieldsCommentsAndMistakes) {
    const std::vector<ListCase> cases = {
        {"TwoFields", "a/p a/p.ans\n", {{1, "a/p", "a/p.ans"}}, ""},
        {"DefaultAnswers", "a/p\n", {{1, "a/p", "a/p.answers"}}, ""},
        {"BlanksTabsAndCrLf",
         "\t a/p \t x.ans  \r\n\r\nb/q\r\n",
         {{1, "a/p", "x.ans"}, {3, "b/q", "b/q.answers"}},
         ""},
        {"Comments",
         "# projects\n  # indented\na/p # the first\nb/q b.ans #\n",
         {{3, "a/p", "a/p.answers"}, {4, "b/q", "b.ans"}},
         ""},
        {"NoLineEndAtTheEnd", "a/p", {{1, "a/p", "a/p.answers"}}, ""},
        {"Empty", "", {}, ""},
        {"ThreeFields",
         "a/p\nb/q x y\n",
         {},
         "line 2: more than a project and its answer file "
         "(a path with a blank?)"},
        {"Nul", std::string("a/p\0\n", 5), {}, "line 1: a NUL byte"},
        // An extension is ignored, as tessavo ignores it: the same RXR and RZ1 files.
        {"SameProjectTwice",
         "a/p\nb/q\na/p.dat x.ans\n",
         {},
         "line 3: a/p.dat is the project "
         "of line 1 again"},
        {"SameDirectoryTwoWays",
         "a/p\n./a/p\n",
         {},
         "line 2: ./a/p is the project of line 1 "
         "again"},
    };
    for (const ListCase& c : cases) {
        const ProjectList list = parse_project_list(c.text, "LIST");
        EXPECT_EQ(list.mistake, c.mistake.empty() ? "" : "LIST: " + c.mistake) << c.name;
        if (!c.mistake.empty()) continue;
        ASSERT_EQ(list.entries.size(), c.entries.size()) << c.name;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(list.entries[i].line, c.entries[i].line) << c.name;
            EXPECT_EQ(list.entries[i].project, c.entries[i].project) << c.name;
            EXPECT_EQ(list.entries[i].answers, c.entries[i].answers) << c.name;
        }
    }
}

BatchRow full_row() {
    BatchRow r;
    r.line = 7;
    r.project = "projects/a,b/p\"q";
    r.answers = "x.answers";
    r.status = BatchStatus::refused;
    r.reason = "NOT OK: line 1: contaminants \"1,3\" -> 1; entry 2 selects nothing\\\tand\nmore";
    r.files = {"p-ctm0.z1d", "p-ctm2.z1d"};
    r.rows = {49, 7};
    r.first_row = "1/2 00:00:00";
    r.last_row = "12/31 24:00:00";
    r.seconds = 1.25;
    r.bytes = 123456789012;
    return r;
}

void expect_same(const BatchRow& a, const BatchRow& b, const std::string& what) {
    EXPECT_EQ(a.line, b.line) << what;
    EXPECT_EQ(a.project, b.project) << what;
    EXPECT_EQ(a.answers, b.answers) << what;
    EXPECT_EQ(a.status, b.status) << what;
    EXPECT_EQ(a.reason, b.reason) << what;
    EXPECT_EQ(a.files, b.files) << what;
    EXPECT_EQ(a.rows, b.rows) << what;
    EXPECT_EQ(a.first_row, b.first_row) << what;
    EXPECT_EQ(a.last_row, b.last_row) << what;
    EXPECT_DOUBLE_EQ(a.seconds, b.seconds) << what;
    EXPECT_EQ(a.bytes, b.bytes) << what;
}

// What a table holds comes back from either form: quotes, commas, tabs, line ends and
// backslashes in a reason or a row text, several files, every status, seconds of many digits,
// and a row with nothing in it.
TEST(BatchTable, EveryRowReadsBackFromCsvAndFromJsonLines) {
    std::vector<BatchRow> rows = {full_row()};
    for (BatchStatus s : kBatchStatuses) {
        BatchRow r;
        r.line = int(rows.size()) + 1;
        r.project = "p" + std::to_string(r.line);
        r.answers = r.project + ".answers";
        r.status = s;
        rows.push_back(r);
    }
    // Row texts of a table read from elsewhere, with a comma and a quote.
    BatchRow edited = full_row();
    edited.line = int(rows.size()) + 1;
    edited.first_row = "1/2, 00:00:00";
    edited.last_row = "\"12/31\" 24:00:00";
    edited.seconds = 1e30; // 35 characters as the table writes them
    rows.push_back(edited);
    std::string csv = csv_header(), json;
    for (const BatchRow& r : rows) {
        csv += csv_row(r);
        json += json_row(r);
    }
    for (const auto& [form, text] : {std::pair{"CSV", &csv}, std::pair{"JSON", &json}}) {
        std::vector<BatchRow> back;
        std::string why;
        ASSERT_TRUE(parse_table(*text, back, why)) << form << ": " << why;
        ASSERT_EQ(back.size(), rows.size()) << form;
        for (std::size_t i = 0; i < rows.size(); ++i) expect_same(back[i], rows[i], form);
    }
    EXPECT_EQ(csv_header(),
              "line,project,answers,status,reason,files,rows,first_row,last_row,seconds,bytes\n");
    EXPECT_EQ(csv_row(rows[4]), "5,p5,p5.answers,failed,,,,,,0.000,0\n");
    EXPECT_EQ(csv_row(rows[3]), "4,p4,p4.answers,busy,,,,,,0.000,0\n");
    EXPECT_EQ(json_row(rows[6]),
              "{\"line\":7,\"project\":\"p7\",\"answers\":\"p7.answers\",\"status\":\"not run\","
              "\"reason\":null,\"files\":[],\"rows\":[],\"first_row\":null,\"last_row\":null,"
              "\"seconds\":0.000,\"bytes\":0}\n");
}

TEST(BatchTable, WhatIsNoTableIsToldSo) {
    const std::pair<std::string, std::string> cases[] = {
        {"project,status\np,converted\n", "its first line is not the header line of a "
                                          "tessavo-batch table"},
        {csv_header() + "1,p,a,done,,,,,,0,0\n", "line 1: no status of tessavo-batch: done"},
        {csv_header() + "1,p,a,converted\n", "row 1 has 4 fields, not 11"},
        {csv_header() + "1,\"p,a,converted,,,,,,0,0\n", "no CSV table"},
        {"{\"line\":1,\"status\":\"converted\"\n", "line 1 is no JSON object of one line"},
        {"{\"status\":\"converted\"}\n", "a row without a line number"},
    };
    for (const auto& [text, why] : cases) {
        std::vector<BatchRow> rows;
        std::string said;
        EXPECT_FALSE(parse_table(text, rows, said)) << text;
        EXPECT_EQ(said, why) << text;
    }
}

// The rows of a Z1D file are its whole lines after the header line; a last line cut short (a
// run killed in a write) is not one.
TEST(BatchTable, RowsOfAZ1dFileAreItsWholeLines) {
    const fs::path dir =
        fs::temp_directory_path() / ("tessavo-batch-rows-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Case {
        std::string text;
        std::int64_t rows;
        std::string first, last;
    } cases[] = {
        {"Date\tTime\tZone1-Cell1\t\r\n", 0, "", ""},
        {"Date\tTime\t\r\n1/1\t00:00:00\t\r\n", 1, "1/1 00:00:00", "1/1 00:00:00"},
        {"Date\tTime\tZ\t\r\n12/31\t23:00:00\t1\t\r\n1/1\t00:00:00\t2\t\r\n1/1\t01:0", 2,
         "12/31 23:00:00", "1/1 00:00:00"},
        {"Date\tTi", 0, "", ""},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / "p-ctm0.z1d";
        std::ofstream(path, std::ios::binary) << c.text;
        std::int64_t rows = -1;
        std::string first, last;
        EXPECT_TRUE(z1d_rows(path, rows, first, last));
        EXPECT_EQ(rows, c.rows) << c.text;
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(last, c.last) << c.text;
    }
    // A file of more than one read block.
    std::string big = "Date\tTime\t\r\n";
    while (big.size() < (std::size_t(3) << 20)) big += "2/3\t04:05:06\t1.5\t\r\n";
    big += "2/4\t00:00:00\t9\t\r\n";
    std::ofstream(dir / "big.z1d", std::ios::binary) << big;
    std::int64_t rows = 0;
    std::string first, last;
    EXPECT_TRUE(z1d_rows(dir / "big.z1d", rows, first, last));
    EXPECT_EQ(rows, std::int64_t(std::count(big.begin(), big.end(), '\n')) - 1);
    EXPECT_EQ(first, "2/3 04:05:06");
    EXPECT_EQ(last, "2/4 00:00:00");
    EXPECT_FALSE(z1d_rows(dir / "none.z1d", rows, first, last));
    fs::remove_all(dir);
}

// The lock of a project: taken once at a time (a second take, even in the same process, finds it
// busy and names the holder), its file gone when it is let go, so that it can be taken again;
// what is no regular file in its place is refused.
TEST(BatchLock, OneHolderAtATimeAndNoFileLeft) {
    const fs::path dir =
        fs::temp_directory_path() / ("tessavo-batch-lock-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const ProjectFiles files = project_files((dir / "p").string());
    EXPECT_EQ(files.lock, (dir / "p.tessavo-lock").string());

    ProjectLock first = lock_project(files);
    ASSERT_TRUE(first.fd) << first.error;
    EXPECT_FALSE(first.busy);
    ProjectLock second = lock_project(files);
    EXPECT_FALSE(second.fd);
    EXPECT_TRUE(second.busy);
    EXPECT_EQ(second.holder, "converted by another batch, pid " + std::to_string(::getpid()));
    unlock_project(second, files); // not taken: changes nothing
    EXPECT_TRUE(fs::exists(files.lock));

    unlock_project(first, files);
    EXPECT_FALSE(first.fd);
    EXPECT_FALSE(fs::exists(files.lock));
    ProjectLock again = lock_project(files);
    EXPECT_TRUE(again.fd) << again.error;
    unlock_project(again, files);

    // A lock file that its holder removed while another had it open is no lock: the other one
    // takes the file of the path.
    ProjectLock holder = lock_project(files);
    ASSERT_TRUE(holder.fd);
    const int stale = ::open(files.lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(stale, 0);
    unlock_project(holder, files);
    ASSERT_EQ(::flock(stale, LOCK_EX | LOCK_NB), 0);
    ProjectLock after = lock_project(files);
    EXPECT_TRUE(after.fd) << after.error;
    EXPECT_TRUE(fs::exists(files.lock));
    unlock_project(after, files);
    ::close(stale);

    for (const auto& [what, make] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"Too many levels of symbolic links",
              [&] { fs::create_symlink(dir / "elsewhere", files.lock); }},
             {"Is a directory", [&] { fs::create_directory(files.lock); }},
             {"a named pipe is in its place", [&] { ::mkfifo(files.lock.c_str(), 0644); }},
         }) {
        make();
        const ProjectLock refused = lock_project(files);
        EXPECT_FALSE(refused.fd) << what;
        EXPECT_FALSE(refused.busy) << what;
        EXPECT_EQ(refused.error, what);
        fs::remove(files.lock);
    }
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    fs::remove_all(dir);
}

} // namespace
