// In-process tests of the pieces of tessavo-batch that need no process: the list (its fields,
// comments, default answer files and mistakes, one table of lines), the summary table written and
// read back in both forms, the rows of a Z1D file as the table tells them, a project's lock, and
// the list of renames that a batch writes before it puts new Z1D files in place.
#include "batch_list.h"
#include "batch_project.h"
#include "batch_table.h"
#include "support.h"

#include <fcntl.h>    // a second descriptor of the lock file
#include <sys/file.h> // flock
#include <sys/stat.h> // mkfifo
#include <unistd.h>   // getpid

#include <cerrno> // why the list of renames cannot be written
#include <fstream>
#include <functional> // the things in the lock's place

namespace {

namespace fs = std::filesystem;

// An empty mistake means that the text must parse, and then entries is compared field by field.
// With a mistake given, the message alone is compared and entries stays {}.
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
        // The parser puts the name it was given, "LIST", before its message, so the prefix is
        // added here. A list without a mistake must leave the text quite empty, without the
        // prefix.
        EXPECT_EQ(list.mistake, c.mistake.empty() ? "" : "LIST: " + c.mistake) << c.name;
        if (!c.mistake.empty()) continue;
        // ASSERT, as the loop below indexes list.entries by the expected size; a shorter list
        // would be read past its end.
        ASSERT_EQ(list.entries.size(), c.entries.size()) << c.name;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(list.entries[i].line, c.entries[i].line) << c.name;
            EXPECT_EQ(list.entries[i].project, c.entries[i].project) << c.name;
            EXPECT_EQ(list.entries[i].answers, c.entries[i].answers) << c.name;
        }
    }
}

// A row whose fields need care in both forms: a comma and a quote in the project, and in the
// reason quotes, a backslash followed by a tab, and a line end. The byte count does not fit 32
// bits, and 1.25 survives the three decimals with which seconds are written.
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

// Compares field by field, so that a failure names each field that differs. A field added to
// BatchRow must be added here too, or the round trip below would not notice its loss.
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
    // Each text is wrong in one way. The row with "done" has its full 11 fields, so that the
    // status is what stops it; the fourth opens a quote that is not closed.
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
    // The process id keeps test processes that run at the same time out of each other's files.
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
    // In the third case the header and two rows are whole and "1/1 01:0" is cut, which gives 2
    // rows. In the fourth the header itself is cut: no rows, but still a successful read.
    for (const Case& c : cases) {
        const fs::path path = dir / "p-ctm0.z1d";
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before z1d_rows opens it. Each case overwrites the file of the one before.
        std::ofstream(path, std::ios::binary) << c.text;
        // Starts at -1 so that an expected 0 must have been set by z1d_rows.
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
    // The last row has a day of its own, so that a last row taken from an earlier block would
    // show.
    big += "2/4\t00:00:00\t9\t\r\n";
    std::ofstream(dir / "big.z1d", std::ios::binary) << big;
    std::int64_t rows = 0;
    std::string first, last;
    EXPECT_TRUE(z1d_rows(dir / "big.z1d", rows, first, last));
    // Every line here is whole, so the rows are the line ends less that of the header.
    EXPECT_EQ(rows, std::int64_t(std::count(big.begin(), big.end(), '\n')) - 1);
    EXPECT_EQ(first, "2/3 04:05:06");
    EXPECT_EQ(last, "2/4 00:00:00");
    EXPECT_FALSE(z1d_rows(dir / "none.z1d", rows, first, last));
    // The test has no ASSERT, so a failed expectation still comes to this removal.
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

// The list of renames read back as it was written, whatever bytes its names and paths hold but
// NUL; cut anywhere, with more after its end, or with a byte changed in its frame, it is not
// taken as a list.
TEST(BatchRenames, WrittenAndReadBackWholeOrNotAtAll) {
    const std::vector<std::vector<StagedRename>> lists = {
        {},
        {{"p-ctm0.z1d", "p-ctm0.z1d"}},
        {{"p-ctm0.z1d", "p-ctm0.z1d"}, {"p-ctm1.z1d", "p-ctm1.z1d"}, {"p-ctm2.z1d", "p-ctm2.z1d"}},
        // Line ends, blanks, colons, digits, the end line, backslashes and bytes of no encoding.
        {{"a\nb c.z1d", "sub dir/a\nb c.z1d"},
         {"12:34", "x\r\nend\n"},
         {"\\\xff\x01 ", "\xfe/\x7f\t:"},
         {"end", "3:abc 3:abc\n"}},
    };
    for (std::size_t n = 0; n < lists.size(); ++n) {
        SCOPED_TRACE("list " + std::to_string(n));
        const std::string text = renames_text(lists[n]);
        std::vector<StagedRename> back;
        ASSERT_TRUE(parse_renames(text, back));
        EXPECT_EQ(back, lists[n]);
        for (std::size_t cut = 0; cut < text.size(); ++cut)
            EXPECT_FALSE(parse_renames(text.substr(0, cut), back)) << "cut at " << cut;
        EXPECT_TRUE(back.empty());
        EXPECT_FALSE(parse_renames(text + "x", back));
        EXPECT_FALSE(parse_renames(text + text, back));
    }
}

TEST(BatchRenames, WhatIsNoListOfRenames) {
    const std::string head = "tessavo-batch renames\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"Empty", ""},
        {"AnotherHead", "tessavo-batch renamed\n1\n1:a 1:b\nend\n"},
        {"NoCount", head + "\n1:a 1:b\nend\n"},
        {"CountTooHigh", head + "2\n1:a 1:b\nend\n"},
        {"CountTooLow", head + "0\n1:a 1:b\nend\n"},
        {"LengthPastTheEnd", head + "1\n1:a 9:b\nend\n"},
        {"LengthTooShort", head + "1\n1:ab 1:b\nend\n"},
        {"EmptyName", head + "1\n0: 1:b\nend\n"},
        {"NoColon", head + "1\n1a 1:b\nend\n"},
        {"HugeLength", head + "1\n1234567890123456789:a 1:b\nend\n"},
        {"Nul", head + "1\n3:a" + std::string(1, '\0') + "b 1:b\nend\n"},
        {"StagedNameWithASlash", head + "1\n3:d/a 1:b\nend\n"},
        {"StagedDotDot", head + "1\n2:.. 1:b\nend\n"},
        {"NoEndLine", head + "1\n1:a 1:b\n"},
        {"ZeroFilled", std::string(64, '\0')},
    };
    for (const auto& [name, text] : cases) {
        std::vector<StagedRename> renames = {{"x", "y"}};
        EXPECT_FALSE(parse_renames(text, renames)) << name;
        EXPECT_TRUE(renames.empty()) << name;
    }
    std::vector<StagedRename> renames;
    EXPECT_TRUE(parse_renames(head + "1\n1:a 4:../b\nend\n", renames));
    EXPECT_EQ(renames, (std::vector<StagedRename>{{"a", "../b"}}));
}

// The renames of a batch stopped among them, finished by the next holder of the lock: each file
// still staged goes to its path, one gone was placed before; the staging directory and the
// partial files kept aside go. Without a whole list, or with none, nothing is touched; a rename
// that fails is told with the file and the system's reason, and the list stays for the next.
TEST(BatchRenames, FinishedByTheNextHolderOfTheLock) {
    const fs::path dir =
        fs::temp_directory_path() / ("tessavo-batch-renames-" + std::to_string(::getpid()));
    const ProjectFiles files = project_files((dir / "p").string());
    const fs::path staging = files.staging;
    auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto write = [](const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    const std::vector<StagedRename> renames = {
        {"p-ctm0.z1d", "p-ctm0.z1d"}, {"p-ctm1.z1d", "p-ctm1.z1d"}, {"p-ctm2.z1d", "p-ctm2.z1d"}};
    // Stopped after the first rename: new, old, old, the other two new ones staged.
    auto stopped = [&] {
        fs::remove_all(dir);
        fs::create_directories(staging);
        write(dir / "p.rxr", "rxr");
        fs::create_symlink(dir / "p.rxr", staging / "p.rxr");
        fs::create_directories(files.kept);
        write(fs::path(files.kept) / "p-ctm0.z1d", "partial");
        write(dir / "p-ctm0.z1d", "new 0");
        for (const char* ctm : {"1", "2"}) {
            write(dir / ("p-ctm" + std::string(ctm) + ".z1d"), "old");
            write(staging / ("p-ctm" + std::string(ctm) + ".z1d"), "new " + std::string(ctm));
        }
    };
    auto set = [&] {
        return read(dir / "p-ctm0.z1d") + "|" + read(dir / "p-ctm1.z1d") + "|" +
               read(dir / "p-ctm2.z1d");
    };

    stopped();
    ASSERT_TRUE(write_renames(files, renames));
    EXPECT_TRUE(fs::is_regular_file(staging / "tessavo-renames"));
    for (const auto& e : fs::directory_iterator(staging))
        EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
    EXPECT_EQ(finish_renames(files), "");
    EXPECT_EQ(set(), "new 0|new 1|new 2");
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
    EXPECT_FALSE(fs::exists(files.kept));
    EXPECT_EQ(read(dir / "p.rxr"), "rxr");
    EXPECT_EQ(finish_renames(files), ""); // no staging directory: nothing to do

    // No list, a list cut short, one that is no regular file: a leftover, left to the run's setup.
    for (const auto& [what, make] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"none", [] {}},
             {"cut",
              [&] {
                  const std::string text = renames_text(renames);
                  write(staging / "tessavo-renames", text.substr(0, text.size() - 1));
              }},
             {"directory", [&] { fs::create_directory(staging / "tessavo-renames"); }},
         }) {
        stopped();
        make();
        EXPECT_EQ(finish_renames(files), "") << what;
        EXPECT_EQ(set(), "new 0|old|old") << what;
        EXPECT_TRUE(fs::exists(staging / "p-ctm1.z1d")) << what;
        EXPECT_TRUE(fs::exists(files.kept)) << what;
    }

    // A path that cannot take its file: told, and the rest is left for the next batch.
    stopped();
    ASSERT_TRUE(write_renames(files, renames));
    fs::remove(dir / "p-ctm2.z1d");
    fs::create_directories(dir / "p-ctm2.z1d" / "in");
    EXPECT_EQ(finish_renames(files), "cannot put " + files.staging + "/p-ctm2.z1d in place of " +
                                         (dir / "p-ctm2.z1d").string() +
                                         " (Is a directory), a rename left by a batch that was "
                                         "stopped");
    EXPECT_EQ(read(dir / "p-ctm1.z1d"), "new 1");
    EXPECT_TRUE(fs::exists(staging / "p-ctm2.z1d"));
    EXPECT_TRUE(fs::exists(staging / "tessavo-renames"));
    fs::remove_all(dir / "p-ctm2.z1d");
    EXPECT_EQ(finish_renames(files), "");
    EXPECT_EQ(set(), "new 0|new 1|new 2");
    EXPECT_FALSE(fs::exists(staging));
    // No staging directory to write the list into.
    errno = 0;
    EXPECT_FALSE(write_renames(files, renames));
    EXPECT_EQ(errno, ENOENT);
    fs::remove_all(dir);
}

} // namespace
