// End-to-end tests of tessavo-batch on a batch of mixed projects, run as a user runs it: with and
// without date questions, more than 254 cells at --every auto, a cut RZ1 file, the RXR file of
// another run, answers made for another kind of project, a directory and a named pipe in the
// place of a Z1D file, and an RZ1 file cut between the check and the run. The batch runs a copy
// of tessavo-batch beside a `tessavo` that is a wrapper script: it cuts the RZ1 file of a project
// that holds NAME.cut (once, to the size it names) and then becomes the real program under the
// name of the batch's runs (a script's interpreter does not learn the name it was started by); one
// that holds NAME.kill it kills instead, once.
// Every row's status and reason, the earlier Z1D files where a project
// did not convert, the converted files against a direct run, -j 4 against -j 1, --only-failed,
// --line rows merged, the mistakes, and an interrupt at a random moment.
#include "batch_project.h" // write_renames: the state of a batch killed among its renames
#include "batch_table.h"   // parse_table: the rows as the table gives them
#include "e2e_support.h"

#include <signal.h>
#include <sys/prctl.h> // the reaper of a killed batch's runs
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <sstream> // a process's parent

#ifndef BATCH_EXE
#error "BATCH_EXE must name tessavo-batch"
#endif
#ifndef ANSWERS_EXE
#error "ANSWERS_EXE must name tessavo-answers"
#endif

namespace {

using namespace e2e;

// An earlier run's Z1D file, which a project that does not convert must leave as it is.
const std::string kEarlier = "Date\tTime\tZone1-Cell1\t\r\n1/1\t00:00:00\t42\t\r\n";

// A directory of projects with the batch's programs in bin/; removed with everything in it.
class Tree {
  public:
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "tessavo-batch-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        fs::create_directories(root_ / "io");
        fs::create_directories(root_ / "bin");
        fs::copy_file(BATCH_EXE, root_ / "bin" / "tessavo-batch");
        write_file(
            root_ / "bin" / "tessavo",
            "#!/bin/bash\n"
            "# A project whose directory holds NAME.cut has its RZ1 file cut to that size\n"
            "# once, after its check and before its run.\n"
            "name=${1%.*}\n"
            "if [ -f \"../$name.cut\" ]; then\n"
            "  truncate -s \"$(cat \"../$name.cut\")\" \"$name.rz1\" && rm \"../$name.cut\"\n"
            "fi\n"
            "# One that holds NAME.kill is killed as it starts, once.\n"
            "if [ -f \"../$name.kill\" ]; then rm \"../$name.kill\"; kill -KILL $$; fi\n"
            "# One that holds NAME.hold is given its answers through a pipe once ../NAME.go is\n"
            "# there (at most 20 s later): the run waits at its first question until then.\n"
            "if [ -f \"../$name.hold\" ]; then\n"
            "  exec -a \"../$name.tessavo.run\" '" TESSAVO_EXE "' \"$@\" < <(\n"
            "    for ((i = 0; i < 2000; i++)); do\n"
            "      [ -e \"../$name.go\" ] && break\n"
            "      kill -0 $$ 2>/dev/null || exit 0\n"
            "      sleep 0.01\n"
            "    done\n"
            "    cat)\n"
            "fi\n"
            "exec -a \"../$name.tessavo.run\" '" TESSAVO_EXE "' \"$@\"\n");
        fs::permissions(root_ / "bin" / "tessavo", fs::perms::owner_all);
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    fs::path path(const std::string& name) const { return root_ / name; }
    fs::path project(const std::string& name) const { return root_ / "projects" / name; }

    // Runs a program (argv[0] included) in `cwd` (the tree by default), at most 60 s.
    Result run(const fs::path& exe, const std::vector<std::string>& argv,
               const fs::path& cwd = {}) const {
        return wait_child(
            start_child(exe, argv, cwd.empty() ? root_ : cwd, no_input(), root_ / "io"), 60);
    }
    Result batch(std::vector<std::string> args) const {
        args.insert(args.begin(), "tessavo-batch");
        return run(root_ / "bin" / "tessavo-batch", args);
    }
    // Starts the batch without waiting for it, its streams in the directory `io` of the tree.
    Child start_batch(std::vector<std::string> args, const std::string& io) const {
        args.insert(args.begin(), "tessavo-batch");
        fs::create_directories(root_ / io);
        return start_child(root_ / "bin" / "tessavo-batch", args, root_, no_input(), root_ / io);
    }

    // The project `name` from the sample writer's options, in projects/NAME/.
    void sample(const std::string& name, const std::vector<std::string>& options,
                const std::string& as = "") const {
        fs::create_directories(project(name));
        std::vector<std::string> argv = {"tessavo-make-sample", "-q"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(as.empty() ? name : as);
        const Result r = run(SAMPLE_EXE, argv, project(name));
        if (r.status != 0) throw std::runtime_error("sample writer: " + r.err);
    }
    // Its answers from tessavo-answers make with the options.
    void make_answers(const std::string& name, const std::vector<std::string>& options) const {
        std::vector<std::string> argv = {"tessavo-answers", "make", name};
        argv.insert(argv.end(), options.begin(), options.end());
        const Result r = run(ANSWERS_EXE, argv, project(name));
        if (r.status != 0) throw std::runtime_error("make: " + r.err);
        write_file(project(name) / (name + ".answers"), r.out);
    }

    // Every regular file under projects/ with its bytes, by path.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(root_ / "projects"))
            if (fs::is_regular_file(e.symlink_status()))
                all[fs::relative(e.path(), root_).string()] = read_file(e.path());
        return all;
    }
    // What is under projects/ that is no regular file: directories, links, pipes.
    std::set<std::string> others() const {
        std::set<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(root_ / "projects"))
            if (!fs::is_regular_file(e.symlink_status()))
                all.insert(fs::relative(e.path(), root_).string());
        return all;
    }

  private:
    fs::path root_;
};

// The projects of the mixed batch, in the order of the list.
const std::vector<std::string> kMixed = {"dates", "nodates", "wide", "cut", "other",
                                         "kind",  "zdir",    "pipe", "eio"};

// Writes the mixed batch into the tree and its list, projects.list (a comment and a blank line
// among the projects).
void make_mixed(const Tree& t) {
    // Date questions, two of three contaminants, every second cell; earlier results replaced.
    t.sample("dates", {});
    t.make_answers("dates",
                   {"--from", "jan 2", "--contaminants", "1,3", "--zones", "3,5", "--every", "2"});
    write_file(t.project("dates") / "dates-ctm0.z1d", kEarlier);
    // No date questions: the whole stored period.
    t.sample("nodates", {"--from", "40,3600", "--to", "41,43200", "--step", "1800"});
    t.make_answers("nodates", {"--contaminants", "2-"});
    // 602 cells at n = 1: auto takes n = 3.
    t.sample("wide", {"--to", "1", "--zones", "400,200"});
    t.make_answers("wide", {"--every", "auto"});
    // The RZ1 file ends in the middle of record 10.
    t.sample("cut", {});
    t.make_answers("cut", {});
    fs::resize_file(t.project("cut") / "cut.rz1", 10 * 920 + 460);
    write_file(t.project("cut") / "cut-ctm0.z1d", kEarlier);
    // The RXR file of another run of the same shape, stored from Mar01 00:20; answers made for
    // the project as it stands.
    t.sample("other", {});
    t.sample("other", {"--from", "60,1200", "--to", "62"}, "run2");
    fs::rename(t.project("other") / "run2.rxr", t.project("other") / "other.rxr");
    fs::remove(t.project("other") / "run2.rz1");
    t.make_answers("other", {});
    write_file(t.project("other") / "other-ctm1.z1d", kEarlier);
    // No date questions, given the answers made for a project with them.
    t.sample("kind", {"--from", "40,3600", "--to", "41,43200"});
    write_file(t.project("kind") / "kind.answers", "Jan01\nJan03\n1-3\n1-5\n1\n\n");
    write_file(t.project("kind") / "kind-ctm0.z1d", kEarlier);
    // A directory where the run writes contaminant 2's file.
    t.sample("zdir", {"--step", "21600"});
    t.make_answers("zdir", {});
    write_file(t.project("zdir") / "zdir-ctm0.z1d", kEarlier);
    fs::create_directory(t.project("zdir") / "zdir-ctm1.z1d");
    // A named pipe where the run writes contaminant 1's file: tessavo would write into it, the
    // batch puts regular files in place by renames.
    t.sample("pipe", {"--step", "21600"});
    t.make_answers("pipe", {});
    ::mkfifo((t.project("pipe") / "pipe-ctm0.z1d").c_str(), 0644);
    // The RZ1 file is cut after the check: 30 records of 920 bytes and a part of the next.
    t.sample("eio", {});
    t.make_answers("eio", {});
    write_file(t.project("eio") / "eio.cut", std::to_string(30 * 920 + 100));
    write_file(t.project("eio") / "eio-ctm0.z1d", kEarlier);
    write_file(t.project("eio") / "eio-ctm2.z1d", kEarlier);

    std::string list = "# the mixed batch\n";
    for (const std::string& name : kMixed) {
        if (name == "cut") list += "\n";
        list += "projects/" + name + "/" + name + "\n";
    }
    write_file(t.path("projects.list"), list);
}

// The line of each project in projects.list.
int line_of(const std::string& name) {
    const auto at = std::find(kMixed.begin(), kMixed.end(), name) - kMixed.begin();
    return int(at) + 2 + (at >= 3 ? 1 : 0);
}

std::vector<BatchRow> rows_of(const std::string& table) {
    std::vector<BatchRow> rows;
    std::string why;
    EXPECT_TRUE(parse_table(table, rows, why)) << why << "\n" << table;
    return rows;
}

// The rows in the order of the list, with the seconds, which no two runs share, set to 0.
std::vector<BatchRow> comparable(std::vector<BatchRow> rows) {
    std::sort(rows.begin(), rows.end(),
              [](const BatchRow& a, const BatchRow& b) { return a.line < b.line; });
    for (BatchRow& r : rows) r.seconds = 0;
    return rows;
}

std::string text_of(const std::vector<BatchRow>& rows) {
    std::string text;
    for (const BatchRow& r : rows) text += csv_row(r);
    return text;
}

// What the mixed batch must give for each project (beside the files, checked on their own).
struct Expected {
    BatchStatus status;
    std::string reason;
};

std::map<std::string, Expected> expected_rows() {
    return {
        {"dates", {BatchStatus::converted, ""}},
        {"nodates", {BatchStatus::converted, ""}},
        {"wide", {BatchStatus::converted, ""}},
        {"cut",
         {BatchStatus::refused,
          "NOT OK: record 10, Jan01 10:00:00: the file ends inside it: the run ends with FATAL "
          "Unexpected end of RZ1 file: projects/cut/cut.rz1"}},
        {"other",
         {BatchStatus::refused, "NOT OK: record 0: stamp day 1 time 0 where day 60 time 1200 is "
                                "due: the run ends with FATAL Date mismatch"}},
        {"kind",
         {BatchStatus::refused, "NOT OK: line 1: contaminants \"Jan01\" refused: invalid "
                                "character \"J\", asked again (and 1 more problem)"}},
        {"zdir",
         {BatchStatus::refused,
          "NOT OK: projects/zdir/zdir-ctm1.z1d: a directory is in its place: the run ends with "
          "FATAL Could not open projects/zdir/zdir-ctm1.z1d"}},
        {"pipe",
         {BatchStatus::refused,
          "NOT OK: projects/pipe/pipe-ctm0.z1d: a named pipe is in its place: tessavo-batch puts "
          "each new Z1D file in place by a rename and writes regular files only"}},
        {"eio", {BatchStatus::failed, "FATAL Unexpected end of RZ1 file: eio.rz1"}},
    };
}

// The Z1D files that `tessavo` writes for the project with its answers (NAME.answers, or the
// file of that name beside it), run directly on copies of its RXR and RZ1 files as they are now,
// by name.
std::map<std::string, std::string> direct_run(const Tree& t, const std::string& name,
                                              const std::string& answer_file = "") {
    const fs::path dir = t.path("direct") / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* ext : {".rxr", ".rz1"})
        fs::copy_file(t.project(name) / (name + ext), dir / (name + ext));
    const Child child =
        start_child(TESSAVO_EXE, {"tessavo", name}, dir,
                    answers(read_file(t.project(name) /
                                      (answer_file.empty() ? name + ".answers" : answer_file))),
                    t.path("io"));
    wait_child(child, 60);
    std::map<std::string, std::string> z1d;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".z1d") z1d[e.path().filename().string()] = read_file(e.path());
    return z1d;
}

// The Z1D files of a project as they are, by name (what lies aside or in staging not counted).
std::map<std::string, std::string> z1d_of(const Tree& t, const std::string& name) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(t.project(name)))
        if (e.path().extension() == ".z1d" && fs::is_regular_file(e.symlink_status()))
            files[e.path().filename().string()] = read_file(e.path());
    return files;
}

// The files of a project that only a batch makes while it holds it: the staging directory and the
// lock. None may be left once the batches have ended.
std::vector<std::string> batch_leftovers(const Tree& t) {
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(t.path("projects"))) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".tessavo-new") || name.ends_with(".tessavo-lock"))
            left.push_back(fs::relative(e.path(), t.path("")).string());
    }
    return left;
}

// The rows of a Z1D text and the date and time of its first and last row.
void count_rows(const std::string& text, std::int64_t& rows, std::string& first,
                std::string& last) {
    rows = std::int64_t(std::count(text.begin(), text.end(), '\n')) - 1;
    auto lead = [](const std::string& line) {
        const std::size_t tab = line.find('\t');
        return line.substr(0, tab) + " " + line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    };
    const std::size_t second = text.find('\n') + 1;
    const std::size_t end = text.rfind('\n', text.size() - 2);
    first = rows > 0 ? lead(text.substr(second)) : "";
    last = rows > 0 ? lead(text.substr(end + 1)) : "";
}

// The seed of the test's random choices: TESSAVO_TEST_SEED, or a new one; printed either way.
unsigned test_seed(const char* what) {
    unsigned seed = std::random_device{}();
    if (const char* env = std::getenv("TESSAVO_TEST_SEED")) seed = unsigned(std::stoul(env));
    std::cout << "[ seed     ] " << what << ": TESSAVO_TEST_SEED=" << seed << "\n";
    return seed;
}

// ---- The mixed batch ---------------------------------------------------------------------------

TEST(Batch, MixedProjectsGetTheirRowsAndOnlyCompleteRunsReplaceTheirFiles) {
    Tree t;
    make_mixed(t);
    const auto before = t.files();
    const Result r = t.batch({"--summary", "projects.csv", "projects.list"});
    ASSERT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tessavo-batch: 9 projects: 3 converted, 5 refused, 1 failed\n");

    const std::vector<BatchRow> rows = rows_of(read_file(t.path("projects.csv")));
    ASSERT_EQ(rows.size(), kMixed.size());
    const auto expected = expected_rows();
    const auto after = t.files();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const BatchRow& row = rows[i];
        const std::string& name = kMixed[i]; // -j 1: the rows come in the order of the list
        SCOPED_TRACE(name);
        const std::string dir = "projects/" + name + "/";
        EXPECT_EQ(row.line, line_of(name));
        EXPECT_EQ(row.project, dir + name);
        EXPECT_EQ(row.answers, dir + name + ".answers");
        EXPECT_EQ(row.status, expected.at(name).status) << status_name(row.status);
        EXPECT_EQ(row.reason, expected.at(name).reason);
        EXPECT_FALSE(fs::exists(t.project(name) / (name + ".tessavo-new")));

        if (row.status == BatchStatus::refused) {
            // Nothing beside the project was created or changed.
            for (const auto& [path, bytes] : after)
                if (path.starts_with(dir)) {
                    EXPECT_EQ(before.count(path), 1u) << path;
                }
            for (const auto& [path, bytes] : before)
                if (path.starts_with(dir)) {
                    EXPECT_EQ(after.at(path), bytes) << path;
                }
            EXPECT_TRUE(row.files.empty() && row.rows.empty() && row.bytes == 0);
            continue;
        }
        const auto direct = direct_run(t, name);
        ASSERT_FALSE(direct.empty());
        std::vector<std::string> names;
        std::int64_t bytes = 0;
        for (const auto& [file, text] : direct) {
            const std::string where =
                row.status == BatchStatus::converted ? dir : dir + name + ".tessavo-failed/";
            names.push_back(where + file);
            bytes += std::int64_t(text.size());
            // Converted: the new files in place, as the direct run writes them. Failed: the
            // earlier files as they were, and the new, partial ones aside, as a direct run on
            // the file that the run met writes them.
            EXPECT_EQ(read_file(t.path(where + file)), text) << file;
            if (row.status != BatchStatus::converted) {
                EXPECT_EQ(after.count(dir + file), before.count(dir + file)) << file;
                if (before.count(dir + file)) {
                    EXPECT_EQ(after.at(dir + file), before.at(dir + file)) << file;
                }
            }
            std::int64_t n = 0;
            std::string first, last;
            count_rows(text, n, first, last);
            const std::size_t k = names.size() - 1;
            ASSERT_LT(k, row.rows.size());
            EXPECT_EQ(row.rows[k], n) << file;
            if (k == 0) {
                EXPECT_EQ(row.first_row, first);
                EXPECT_EQ(row.last_row, last);
            }
        }
        EXPECT_EQ(row.files, names);
        EXPECT_EQ(row.bytes, bytes);
        EXPECT_NE(read_file(t.project(name) / (name + ".out")).find("File: " + name + ".rz1\n"),
                  std::string::npos)
            << "console text";
        EXPECT_NE(read_file(t.project(name) / (name + ".tessavo.log"))
                      .find("\nParameter: " + name + "\n"),
                  std::string::npos);
    }
    // The numbers of the direct runs, as a reader would count them.
    EXPECT_EQ(rows[0].rows, (std::vector<std::int64_t>{49, 49}));     // Jan02 00:00 to Jan03 24:00
    EXPECT_EQ(rows[8].rows, (std::vector<std::int64_t>{29, 29, 29})); // records 0-29 but 24:00
    EXPECT_EQ(rows[8].last_row, "1/2 04:00:00");
    EXPECT_EQ(rows[2].first_row + " " + rows[2].last_row, "1/1 00:00:00 1/1 24:00:00");
}

// The batch beside the real program: each run is started by the batch under a name of its own,
// so that its run log is NAME.tessavo.log beside the project; no other log appears.
TEST(Batch, EachRunLogIsBesideItsProject) {
    Tree t;
    for (const char* name : {"a", "b"}) {
        t.sample(name, {"--step", "21600"});
        t.make_answers(name, {"--zones", "2"});
    }
    write_file(t.path("two.list"), "projects/a/a\nprojects/b/b projects/b/b.answers\n");
    // The log that a run started by the program's own path would write.
    const fs::path beside = fs::path(BATCH_EXE).parent_path() / "tessavo.log";
    std::error_code ec;
    const auto was = fs::last_write_time(beside, ec);
    const Result r = t.run(BATCH_EXE, {"tessavo-batch", "-j", "2", "two.list"});
    ASSERT_EQ(r.status, 0) << r;
    for (const std::string name : {"a", "b"}) {
        const std::string log = read_file(t.project(name) / (name + ".tessavo.log"));
        EXPECT_TRUE(log.starts_with("Program: ../" + name + ".tessavo.run\n")) << log;
        EXPECT_NE(log.find("\nFinal: "), std::string::npos) << log;
    }
    std::set<std::string> logs;
    for (const auto& e : fs::recursive_directory_iterator(t.path("")))
        if (e.path().extension() == ".log") logs.insert(fs::relative(e.path(), t.path("")));
    EXPECT_EQ(logs,
              (std::set<std::string>{"projects/a/a.tessavo.log", "projects/b/b.tessavo.log"}));
    EXPECT_EQ(fs::last_write_time(beside, ec), was);
}

// A run that is killed leaves the earlier files as they were and nothing staged; its row says how
// it ended.
TEST(Batch, AKilledRunLeavesTheEarlierFiles) {
    Tree t;
    t.sample("k", {"--step", "21600"});
    t.make_answers("k", {});
    write_file(t.project("k") / "k-ctm1.z1d", kEarlier);
    write_file(t.project("k") / "k.kill", "");
    write_file(t.path("one.list"), "projects/k/k\n");
    const Result r = t.batch({"one.list"});
    EXPECT_EQ(r.status, 1) << r;
    const std::vector<BatchRow> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, BatchStatus::failed);
    EXPECT_EQ(rows[0].reason, "the run ended by signal 9 (Killed)");
    EXPECT_TRUE(rows[0].files.empty());
    EXPECT_EQ(read_file(t.project("k") / "k-ctm1.z1d"), kEarlier);
    EXPECT_EQ(t.others(), std::set<std::string>{"projects/k"}); // nothing staged or kept aside
    // Run again, it converts.
    const Result again = t.batch({"one.list"});
    EXPECT_EQ(again.status, 0) << again;
    EXPECT_EQ(direct_run(t, "k").at("k-ctm1.z1d"), read_file(t.project("k") / "k-ctm1.z1d"));
}

// A run past a file-size limit (ulimit -f) in a batch fails with the run's report: the earlier
// files stay, the new ones go aside, those under the limit whole and the others up to it.
TEST(Batch, ARunPastAFileSizeLimitFailsWithItsReport) {
    Tree t;
    t.sample("p", {"--step", "300", "--to", "10", "--zones", "40,7,30"});
    t.make_answers("p", {});
    for (int ctm = 0; ctm < 3; ++ctm)
        write_file(t.project("p") / ("p-ctm" + std::to_string(ctm) + ".z1d"), kEarlier);
    write_file(t.path("one.list"), "projects/p/p\n");
    const auto whole = direct_run(t, "p");
    ASSERT_EQ(whole.size(), 3u);
    const std::size_t limit = (whole.at("p-ctm0.z1d").size() / 1024 + 1) * 1024;
    ASSERT_LT(limit, std::min(whole.at("p-ctm1.z1d").size(), whole.at("p-ctm2.z1d").size()));
    const Result r = t.run("/bin/bash", {"bash", "-c",
                                         "ulimit -f " + std::to_string(limit / 1024) +
                                             " && exec bin/tessavo-batch one.list"});
    EXPECT_EQ(r.status, 1) << r;
    const std::vector<BatchRow> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, BatchStatus::failed) << status_name(rows[0].status);
    EXPECT_EQ(rows[0].reason, "FATAL Failed to write Z1D file: p-ctm1.z1d");
    std::vector<std::string> kept;
    for (const auto& [name, text] : whole) {
        kept.push_back("projects/p/p.tessavo-failed/" + name);
        const std::string now = read_file(t.path(kept.back()));
        EXPECT_TRUE(now == text.substr(0, limit))
            << name << ": " << now.size() << " bytes, not the first " << limit << " of the run";
        EXPECT_EQ(read_file(t.project("p") / name), kEarlier) << name;
    }
    EXPECT_EQ(rows[0].files, kept);
    EXPECT_EQ(batch_leftovers(t), std::vector<std::string>{});
}

// Four projects at once give the same rows (but for their seconds and order) and the same files
// as one at a time.
TEST(Batch, FourAtOnceGiveTheSameTableAndFilesAsOneAtATime) {
    Tree one, four;
    make_mixed(one);
    make_mixed(four);
    const Result a = one.batch({"projects.list"});
    const Result b = four.batch({"-j", "4", "--json", "projects.list"});
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(text_of(comparable(rows_of(a.out))), text_of(comparable(rows_of(b.out))));
    EXPECT_EQ(rows_of(a.out).size(), kMixed.size());
    auto files_of = [](const Tree& t) {
        auto files = t.files();
        for (auto it = files.begin(); it != files.end();)
            it = it->first.ends_with(".tessavo.log") ? files.erase(it) : std::next(it);
        return files;
    };
    EXPECT_EQ(files_of(one), files_of(four));
    EXPECT_EQ(one.others(), four.others());
}

// Again with --only-failed: the projects converted before are not run (their rows copied, their
// files and logs untouched), the others are, and the table is whole again.
TEST(Batch, OnlyFailedRunsWhatDidNotConvertAndCompletesTheTable) {
    Tree t;
    make_mixed(t);
    ASSERT_EQ(t.batch({"--summary", "projects.csv", "projects.list"}).status, 1);
    const std::vector<BatchRow> first = rows_of(read_file(t.path("projects.csv")));
    // Mended: kind's answers, zdir's directory, eio's RZ1 file (no cut this time).
    t.make_answers("kind", {});
    fs::remove(t.project("zdir") / "zdir-ctm1.z1d");
    t.sample("eio", {});
    const auto before = t.files();
    const Result r =
        t.batch({"--only-failed", "projects.csv", "--summary", "projects.csv", "projects.list"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "tessavo-batch: 9 projects: 6 converted, 3 refused\n");
    const std::vector<BatchRow> again = rows_of(read_file(t.path("projects.csv")));
    ASSERT_EQ(again.size(), first.size());
    const auto now_files = t.files();
    std::map<int, BatchRow> by_line;
    for (const BatchRow& row : again) by_line[row.line] = row;
    for (const BatchRow& was : first) {
        SCOPED_TRACE(was.project);
        const BatchRow& now = by_line.at(was.line);
        const std::string name = fs::path(was.project).filename().string();
        if (was.status == BatchStatus::converted) {
            EXPECT_EQ(csv_row(now), csv_row(was)) << "the row is copied as it was";
            for (const auto& [path, bytes] : before)
                if (path.starts_with("projects/" + name + "/")) {
                    EXPECT_EQ(now_files.at(path), bytes) << path;
                }
        } else if (name == "kind" || name == "zdir" || name == "eio") {
            EXPECT_EQ(now.status, BatchStatus::converted) << now.reason;
            const auto direct = direct_run(t, name);
            EXPECT_EQ(direct.size(), now.files.size());
            for (const auto& [file, text] : direct)
                EXPECT_EQ(read_file(t.project(name) / file), text) << file;
        } else {
            EXPECT_EQ(csv_row(comparable({now})[0]), csv_row(comparable({was})[0]));
        }
    }
    // The partial files of eio's failed run are out of date once it converted.
    EXPECT_FALSE(fs::exists(t.project("eio") / "eio.tessavo-failed"));
    // The copied rows come first, the ones run in the order of the list after them.
    EXPECT_EQ(again[0].project, "projects/dates/dates");
    EXPECT_EQ(again[3].project, "projects/cut/cut");
}

// Each line run alone (in turn, out of order) leaves a row of its own; merged they are the table
// of the whole batch, in the order of the list.
TEST(Batch, RowsOfSingleLinesMergedAreTheWholeTable) {
    Tree whole, lines;
    make_mixed(whole);
    make_mixed(lines);
    const Result all = whole.batch({"projects.list"});
    std::vector<int> order;
    for (int k = 1; k <= line_of("eio"); ++k) order.push_back(k);
    std::mt19937 random(test_seed("the order of the lines"));
    std::shuffle(order.begin(), order.end(), random);
    for (int k : order) {
        SCOPED_TRACE("line " + std::to_string(k));
        const Result r = lines.batch({"--line", std::to_string(k), "projects.list"});
        const auto name = std::find_if(kMixed.begin(), kMixed.end(),
                                       [&](const std::string& n) { return line_of(n) == k; });
        const bool converts =
            name != kMixed.end() && expected_rows().at(*name).status == BatchStatus::converted;
        EXPECT_EQ(r.status, name == kMixed.end() || converts ? 0 : 1) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(fs::exists(lines.path("projects.list.rows/" + std::to_string(k) + ".json")),
                  name != kMixed.end());
    }
    const Result merged = lines.batch({"--merge", "projects.list"});
    EXPECT_EQ(merged.status, 1);
    EXPECT_EQ(merged.err, all.err);
    const std::vector<BatchRow> rows = rows_of(merged.out);
    EXPECT_EQ(text_of(comparable(rows)), text_of(comparable(rows_of(all.out))));
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].line, line_of(kMixed[i]));

    // A line without a row of its own is not run.
    fs::remove(lines.path("projects.list.rows/4.json"));
    const Result missing = lines.batch({"--merge", "--json", "projects.list"});
    const std::vector<BatchRow> now = rows_of(missing.out);
    ASSERT_EQ(now.size(), rows.size());
    EXPECT_EQ(now[2].status, BatchStatus::not_run);
    EXPECT_EQ(now[2].reason, "no row of its own in projects.list.rows");
}

// ---- Mistakes
// ------------------------------------------------------------------------------------

TEST(Batch, MistakesEndWithStatus2BeforeAnyProjectIsTouched) {
    Tree t;
    make_mixed(t);
    write_file(t.path("three.list"), "projects/dates/dates a b\n");
    write_file(t.path("twice.list"), "projects/dates/dates\nprojects/./dates/dates.x\n");
    write_file(t.path("bad.csv"), "not,a,table\n");
    const std::string usage =
        "usage: tessavo-batch [-j N] [--json] [--summary FILE] [--only-failed SUMMARY] LIST\n"
        "       tessavo-batch --line K [--rows DIR] [--only-failed SUMMARY] LIST\n"
        "       tessavo-batch --merge [--rows DIR] [--json] [--summary FILE] LIST\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "tessavo-batch: no LIST\n" + usage},
        {{"a.list", "b.list"}, "tessavo-batch: more than one LIST\n" + usage},
        {{"-j", "0", "projects.list"},
         "tessavo-batch: -j 0: not a number of projects from 1 to 256\n" + usage},
        {{"-jx", "projects.list"},
         "tessavo-batch: -j x: not a number of projects from 1 to 256\n" + usage},
        {{"--line", "0", "projects.list"},
         "tessavo-batch: --line 0: not a line number (lines count from 1)\n" + usage},
        {{"--line", "2", "-j", "2", "projects.list"},
         "tessavo-batch: --line converts one project into its row file: no -j, --json, "
         "--summary or --merge with it\n" +
             usage},
        {{"--merge", "--only-failed", "x.csv", "projects.list"},
         "tessavo-batch: --merge converts nothing: no -j or --only-failed with it\n" + usage},
        {{"--rows", "r", "projects.list"},
         "tessavo-batch: --rows is for --line and --merge\n" + usage},
        {{"--json", "--json", "projects.list"}, "tessavo-batch: --json given twice\n" + usage},
        {{"--summary"}, "tessavo-batch: --summary needs a value\n" + usage},
        {{"--jobz=2", "projects.list"}, "tessavo-batch: unknown option --jobz=2\n" + usage},
        {{"none.list"}, "tessavo-batch: cannot read the list none.list\n"},
        {{"projects"}, "tessavo-batch: cannot read the list projects\n"},
        {{"three.list"},
         "tessavo-batch: three.list: line 1: more than a project and its answer "
         "file (a path with a blank?)\n"},
        {{"twice.list"},
         "tessavo-batch: twice.list: line 2: projects/./dates/dates.x is the "
         "project of line 1 again\n"},
        {{"--line", "12", "projects.list"},
         "tessavo-batch: projects.list has no line 12 (11 lines)\n"},
        {{"--only-failed", "none.csv", "projects.list"},
         "tessavo-batch: cannot read the summary none.csv\n"},
        {{"--only-failed", "bad.csv", "projects.list"},
         "tessavo-batch: bad.csv: not a summary of tessavo-batch: its first line is not the "
         "header line of a tessavo-batch table\n"},
        {{"--summary", "projects/none/x.csv", "projects.list"},
         "tessavo-batch: cannot write the summary projects/none/x.csv (No such file or "
         "directory)\n"},
    };
    const auto before = t.files();
    for (const auto& [args, message] : cases) {
        const Result r = t.batch(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_EQ(r.out, "") << message;
        EXPECT_EQ(r.err, message);
    }
    EXPECT_EQ(t.files(), before);
    EXPECT_FALSE(fs::exists(t.path("projects.list.rows")));
    const Result help = t.batch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("tessavo-batch - ")) << help.out;
    EXPECT_NE(help.out.find("\n  tessavo-batch --line K [--rows DIR]"), std::string::npos);
    const Result version = t.batch({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tessavo-batch (Tessavo v1.0)\n");
    // Without a tessavo beside it.
    fs::remove(t.path("bin/tessavo"));
    const Result alone = t.batch({"projects.list"});
    EXPECT_EQ(alone.status, 2);
    EXPECT_EQ(alone.err, "tessavo-batch: no tessavo beside it: " + t.path("bin/tessavo").string() +
                             " (No such file or directory)\n");
    EXPECT_EQ(t.files(), before);
}

// ---- An interrupt
// ----------------------------------------------------------------------------------

// Ctrl-C or SIGTERM at a random moment, to the batch or to its process group as a terminal
// sends it: no project starts after it, the running ones end by it and count as interrupted with
// their earlier files kept and their partial files aside (whole rows: a start of the complete
// file), the table is complete, and the batch ends by the signal.
TEST(Batch, AnInterruptStartsNoMoreProjectsKeepsEarlierResultsAndCompletesTheTable) {
    std::mt19937 random(test_seed("batch interrupts"));
    constexpr int kProjects = 6;
    for (int round = 0; round < 3; ++round) {
        Tree t;
        std::string list;
        for (int i = 0; i < kProjects; ++i) {
            const std::string name = "p" + std::to_string(i);
            t.sample(name,
                     {"--step", "60", "--to", "6", "--contaminants", "2", "--zones", "60,40"});
            write_file(t.project(name) / (name + ".answers"), "\n\n\n\n1\n\n");
            write_file(t.project(name) / (name + "-ctm0.z1d"), kEarlier);
            list += "projects/" + name + "/" + name + "\n";
        }
        write_file(t.path("projects.list"), list);
        const auto before = t.files();
        const int signal = std::uniform_int_distribution<int>(0, 1)(random) ? SIGINT : SIGTERM;
        const bool group = std::uniform_int_distribution<int>(0, 1)(random) != 0;
        const int after_rows = std::uniform_int_distribution<int>(0, kProjects - 2)(random);
        const int delay_ms = std::uniform_int_distribution<int>(0, 40)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ": signal " + std::to_string(signal) +
                     (group ? " to the process group" : " to the batch") + " after " +
                     std::to_string(after_rows) + " rows and " + std::to_string(delay_ms) + " ms");
        const Child batch =
            start_child(t.path("bin/tessavo-batch"),
                        {"tessavo-batch", "-j", "2", "--summary", "projects.csv", "projects.list"},
                        t.path(""), no_input(), t.path("io"), false, -1, true);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (count_of(read_file(t.path("projects.csv")), "\n") < std::size_t(after_rows) + 1 &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(group ? -batch.pid : batch.pid, signal);
        const Result r = wait_child(batch, 60);
        ASSERT_FALSE(r.timed_out);

        const std::vector<BatchRow> rows = rows_of(read_file(t.path("projects.csv")));
        ASSERT_EQ(rows.size(), std::size_t(kProjects)) << r;
        const auto now_files = t.files();
        int started = 0;
        for (const BatchRow& row : comparable(rows)) {
            SCOPED_TRACE(row.project);
            const std::string name = fs::path(row.project).filename().string();
            const std::string dir = "projects/" + name + "/";
            EXPECT_FALSE(fs::exists(t.project(name) / (name + ".tessavo-new")));
            switch (row.status) {
            case BatchStatus::converted: {
                ++started;
                const auto direct = direct_run(t, name);
                for (const auto& [file, text] : direct)
                    EXPECT_EQ(read_file(t.project(name) / file), text) << file;
                break;
            }
            case BatchStatus::interrupted: {
                ++started;
                // At the run's interrupt check, in its check, before it started, or before the
                // program took its signals over.
                EXPECT_TRUE(row.reason == "FATAL Interrupted" ||
                            row.reason.starts_with("the check ended by signal ") ||
                            row.reason.starts_with("the run did not start: ") ||
                            row.reason.starts_with("the run ended by signal "))
                    << row.reason;
                EXPECT_EQ(now_files.at(dir + name + "-ctm0.z1d"), kEarlier);
                const auto direct = direct_run(t, name);
                for (const std::string& kept : row.files) {
                    const std::string text = read_file(t.path(kept));
                    const std::string& whole = direct.at(fs::path(kept).filename().string());
                    EXPECT_EQ(whole.compare(0, text.size(), text), 0) << kept;
                    EXPECT_TRUE(text.ends_with("\r\n")) << kept;
                }
                break;
            }
            case BatchStatus::not_run:
                EXPECT_EQ(row.reason, "the batch was interrupted before it started");
                for (const auto& [path, bytes] : now_files)
                    if (path.starts_with(dir)) {
                        EXPECT_EQ(before.count(path), 1u) << path;
                    }
                EXPECT_EQ(now_files.at(dir + name + "-ctm0.z1d"), kEarlier);
                break;
            default:
                ADD_FAILURE() << status_name(row.status) << ": " << row.reason;
            }
        }
        // The projects start in the order of the list: those started come first.
        for (const BatchRow& row : comparable(rows))
            if (row.status == BatchStatus::not_run) {
                EXPECT_GT(row.line, started) << "a project started after the interrupt";
            }
        if (r.signal != 0) {
            EXPECT_EQ(r.signal, signal);
            // A signal that comes after the batch's last line still ends it by the signal; the
            // line then tells a batch that had converted every project.
            if (!r.err.starts_with("tessavo-batch: interrupted: 6 projects: ")) {
                EXPECT_EQ(r.err, "tessavo-batch: 6 projects: 6 converted\n") << r;
                EXPECT_EQ(started, kProjects);
            }
        } else {
            // The batch had ended before the signal came: every project converted.
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_EQ(started, kProjects);
        }
    }
}

// ---- Batches that meet --------------------------------------------------------------------------

// The project and the earlier files of each: three contaminants, so that a set that mixes runs
// shows.
void make_held_three(const Tree& t, const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        t.sample(name, {"--step", "21600"});
        t.make_answers(name, {});
        for (int ctm = 0; ctm < 3; ++ctm)
            write_file(t.project(name) / (name + "-ctm" + std::to_string(ctm) + ".z1d"), kEarlier);
        list += "projects/" + name + "/" + name + "\n";
    }
    write_file(t.path("projects.list"), list);
}

std::map<std::string, std::string> earlier_set(const std::string& name) {
    std::map<std::string, std::string> set;
    for (int ctm = 0; ctm < 3; ++ctm) set[name + "-ctm" + std::to_string(ctm) + ".z1d"] = kEarlier;
    return set;
}

// A project that another batch holds (its run waits at a question) is busy for a second batch
// and for a --line task: neither changes anything of it, its staging directory included, and
// each names the holder; the rest of the second batch converts. The holder then converts it,
// and --only-failed of the second table completes that table.
TEST(Batch, AProjectHeldByAnotherBatchIsBusyAndLeftAsItIs) {
    Tree t;
    make_held_three(t, {"a", "b", "c"});
    write_file(t.project("b") / "b.hold", "");
    const Child first = t.start_batch({"--summary", "first.csv", "projects.list"}, "io-first");
    ASSERT_TRUE(wait_for_text(t.project("b") / "b.out", "Enter output start date"));
    const auto held = t.files();
    const auto held_others = t.others();
    ASSERT_EQ(held_others.count("projects/b/b.tessavo-new"), 1u);
    const std::string holder = "converted by another batch, pid " + std::to_string(first.pid);

    const Result second = t.batch({"--summary", "second.csv", "projects.list"});
    EXPECT_EQ(second.status, 1) << second;
    EXPECT_EQ(second.err, "tessavo-batch: 3 projects: 2 converted, 1 busy\n");
    std::vector<BatchRow> rows = rows_of(read_file(t.path("second.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].status, BatchStatus::converted) << rows[0].reason;
    EXPECT_EQ(rows[1].status, BatchStatus::busy) << status_name(rows[1].status);
    EXPECT_EQ(rows[1].reason, holder);
    EXPECT_TRUE(rows[1].files.empty() && rows[1].bytes == 0);
    EXPECT_EQ(rows[2].status, BatchStatus::converted) << rows[2].reason;

    const Result line = t.batch({"--line", "2", "projects.list"});
    EXPECT_EQ(line.status, 1) << line;
    const std::vector<BatchRow> line_rows = rows_of(read_file(t.path("projects.list.rows/2.json")));
    ASSERT_EQ(line_rows.size(), 1u);
    EXPECT_EQ(line_rows[0].status, BatchStatus::busy);
    EXPECT_EQ(line_rows[0].reason, holder);
    // Its merge takes the row as it is: busy counts as not converted.
    const Result merged = t.batch({"--merge", "projects.list"});
    EXPECT_EQ(merged.status, 1);
    EXPECT_EQ(merged.err, "tessavo-batch: 3 projects: 1 busy, 2 not run\n");

    // Nothing of b changed, in its directory or in the staging directory of the first batch.
    const auto now = t.files();
    for (const auto& [path, bytes] : held)
        if (path.starts_with("projects/b/")) {
            EXPECT_EQ(now.count(path), 1u) << path;
            if (now.count(path)) {
                EXPECT_EQ(now.at(path), bytes) << path;
            }
        }
    for (const auto& [path, bytes] : now)
        if (path.starts_with("projects/b/")) {
            EXPECT_EQ(held.count(path), 1u) << path;
        }
    EXPECT_EQ(t.others(), held_others);

    write_file(t.project("b") / "b.go", "");
    const Result done = wait_child(first, 60);
    EXPECT_EQ(done.status, 0) << done;
    for (const BatchRow& row : rows_of(read_file(t.path("first.csv"))))
        EXPECT_EQ(row.status, BatchStatus::converted) << row.project << ": " << row.reason;
    for (const std::string name : {"a", "b", "c"}) EXPECT_EQ(z1d_of(t, name), direct_run(t, name));
    EXPECT_EQ(batch_leftovers(t), std::vector<std::string>{});

    fs::remove(t.project("b") / "b.hold");
    const Result again =
        t.batch({"--only-failed", "second.csv", "--summary", "second.csv", "projects.list"});
    EXPECT_EQ(again.status, 0) << again;
    EXPECT_EQ(again.err, "tessavo-batch: 3 projects: 3 converted\n");
}

// Makes the test process the reaper of the processes that its children leave behind, for as
// long as it lasts, and ends those left at its end.
class Reaper {
  public:
    Reaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Reaper() {
        end_all();
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    // Waits for every process left to the test to end: false after `seconds`.
    bool wait_all(int seconds) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
            if (pid < 0) return true; // no child left
            if (pid > 0) continue;
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

  private:
    // Kills the children still there (a run that did not end), then reaps them.
    void end_all() {
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string stat = read_file(e.path() / "stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            fields >> state >> parent;
            if (parent == ::getpid()) ::kill(std::stoi(e.path().filename().string()), SIGKILL);
        }
        wait_all(20);
    }
};

// A batch killed by SIGKILL while two of its runs wait at a question: those runs end as at an
// interrupt (FATAL Interrupted, their run logs complete), nothing of theirs is put in place, and
// the locks go with them: a batch started as soon as they have ended converts every project,
// none busy, and leaves no staging directory or lock.
TEST(Batch, ABatchKilledMidRunTakesItsLocksAlong) {
    Reaper reaper;
    Tree t;
    const std::vector<std::string> names = {"p0", "p1", "p2", "p3"};
    make_held_three(t, names);
    for (const char* held : {"p2", "p3"})
        write_file(t.project(held) / (std::string(held) + ".hold"), "");
    const Child batch =
        t.start_batch({"-j", "2", "--summary", "killed.csv", "projects.list"}, "io-killed");
    for (const char* held : {"p2", "p3"})
        ASSERT_TRUE(wait_for_text(t.project(held) / (std::string(held) + ".out"),
                                  "Enter output start date"))
            << held;
    ::kill(batch.pid, SIGKILL);
    const Result killed = wait_child(batch, 60);
    EXPECT_EQ(killed.signal, SIGKILL) << killed;
    ASSERT_TRUE(reaper.wait_all(10)) << "the runs of the killed batch go on";

    const std::vector<BatchRow> rows = rows_of(read_file(t.path("killed.csv")));
    ASSERT_EQ(rows.size(), 2u);
    for (const BatchRow& row : rows) EXPECT_EQ(row.status, BatchStatus::converted) << row.project;
    for (const char* held : {"p2", "p3"}) {
        SCOPED_TRACE(held);
        const std::string name = held;
        EXPECT_EQ(z1d_of(t, name), earlier_set(name));
        EXPECT_TRUE(read_file(t.project(name) / (name + ".out")).ends_with("FATAL Interrupted\n"));
        EXPECT_TRUE(normalized(read_file(t.project(name) / (name + ".tessavo.log")))
                        .ends_with(log_entry("FATAL", "Misc", "Interrupted")));
    }

    for (const char* held : {"p2", "p3"})
        fs::remove(t.project(held) / (std::string(held) + ".hold"));
    const Result again = t.batch({"--summary", "again.csv", "projects.list"});
    EXPECT_EQ(again.status, 0) << again;
    EXPECT_EQ(again.err, "tessavo-batch: 4 projects: 4 converted\n");
    for (const std::string& name : names) EXPECT_EQ(z1d_of(t, name), direct_run(t, name)) << name;
    EXPECT_EQ(batch_leftovers(t), std::vector<std::string>{});
}

// The state that a batch killed between two renames leaves: the Z1D files of its run (`set`, by
// name) staged with the list of their renames, the first of them put in place already, the lock
// free.
void stopped_between_renames(const Tree& t, const std::string& name,
                             const std::map<std::string, std::string>& set) {
    const ProjectFiles files = project_files((t.project(name) / name).string());
    const fs::path staging = files.staging;
    fs::create_directory(staging);
    for (const char* ext : {".rxr", ".rz1"})
        fs::create_symlink(t.project(name) / (name + ext), staging / (name + ext));
    std::vector<StagedRename> renames;
    for (const auto& [file, text] : set) {
        write_file((renames.empty() ? t.project(name) : staging) / file, text);
        renames.push_back({file, file});
    }
    if (!write_renames(files, renames)) throw std::runtime_error("cannot write the renames");
}

// The next batch finishes the renames of a batch killed among them before anything else of the
// project: a project that its check then refuses keeps the set of the stopped run whole; one that
// converts (two of the three contaminants now) has the third file of the stopped run beside its
// own two; one where a rename fails is failed, naming the file and the system's reason, with
// nothing else done, and a --line task finishes it once the path is free.
TEST(Batch, TheRenamesOfABatchKilledAmongThemAreFinishedFirst) {
    Tree t;
    const std::vector<std::string> names = {"refused", "converts", "fails"};
    make_held_three(t, names);
    std::map<std::string, std::map<std::string, std::string>> stopped;
    for (const std::string& name : names) {
        t.make_answers(name, {"--every", "2"});
        stopped[name] = direct_run(t, name);
        ASSERT_EQ(stopped[name].size(), 3u) << name;
        stopped_between_renames(t, name, stopped[name]);
    }
    write_file(t.project("refused") / "refused.answers", "nonsense\n");
    t.make_answers("converts", {"--contaminants", "1,2"});
    const auto own = direct_run(t, "converts");
    ASSERT_EQ(own.size(), 2u);
    t.make_answers("fails", {});
    fs::remove(t.project("fails") / "fails-ctm2.z1d");
    fs::create_directories(t.project("fails") / "fails-ctm2.z1d" / "in");

    const Result r = t.batch({"--summary", "next.csv", "projects.list"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "tessavo-batch: 3 projects: 1 converted, 1 refused, 1 failed\n");
    const std::vector<BatchRow> rows = rows_of(read_file(t.path("next.csv")));
    ASSERT_EQ(rows.size(), 3u);

    EXPECT_EQ(rows[0].status, BatchStatus::refused) << rows[0].reason;
    EXPECT_EQ(z1d_of(t, "refused"), stopped["refused"]);

    EXPECT_EQ(rows[1].status, BatchStatus::converted) << rows[1].reason;
    std::map<std::string, std::string> mixed_on_purpose = stopped["converts"];
    for (const auto& [file, text] : own) mixed_on_purpose[file] = text;
    EXPECT_EQ(z1d_of(t, "converts"), mixed_on_purpose);

    EXPECT_EQ(rows[2].status, BatchStatus::failed);
    EXPECT_EQ(rows[2].reason,
              "cannot put projects/fails/fails.tessavo-new/fails-ctm2.z1d in place of "
              "projects/fails/fails-ctm2.z1d (Is a directory), a rename left by a batch that was "
              "stopped");
    EXPECT_TRUE(rows[2].files.empty());
    std::map<std::string, std::string> placed = stopped["fails"];
    placed.erase("fails-ctm2.z1d");
    EXPECT_EQ(z1d_of(t, "fails"), placed);
    EXPECT_FALSE(fs::exists(t.project("fails") / "fails.out")); // no check, no run
    EXPECT_EQ(batch_leftovers(t), std::vector<std::string>{"projects/fails/fails.tessavo-new"});

    fs::remove_all(t.project("fails") / "fails-ctm2.z1d");
    const Result line = t.batch({"--line", "3", "projects.list"});
    EXPECT_EQ(line.status, 0) << line;
    EXPECT_EQ(z1d_of(t, "fails"), direct_run(t, "fails"));
    EXPECT_NE(direct_run(t, "fails"), stopped["fails"]);
    EXPECT_EQ(batch_leftovers(t), std::vector<std::string>{});
}

// A batch killed by SIGKILL at a random moment among the renames of a project of many Z1D files
// (the moment its first new file is in place, and up to 3 ms later): the next batch, whose check
// refuses the project, leaves a set that is all of one run, the killed batch's or the earlier one,
// and no staging directory or lock.
TEST(Batch, ABatchKilledAmongItsRenamesLeavesOneRunsSetAfterTheNext) {
    std::mt19937 random(test_seed("a batch killed among its renames"));
    constexpr int kFiles = 200;
    Tree base;
    base.sample("many", {"--contaminants", std::to_string(kFiles), "--zones", "2", "--to", "2",
                         "--step", "43200"});
    base.make_answers("many", {});
    std::map<std::string, std::string> earlier;
    for (int ctm = 0; ctm < kFiles; ++ctm) {
        const std::string file = "many-ctm" + std::to_string(ctm) + ".z1d";
        write_file(base.project("many") / file, kEarlier);
        earlier[file] = kEarlier;
    }
    const auto converted = direct_run(base, "many");
    ASSERT_EQ(converted.size(), std::size_t(kFiles));
    write_file(base.path("projects.list"), "projects/many/many\n");

    for (int round = 0; round < 6; ++round) {
        Tree t;
        fs::copy(base.path("projects"), t.path("projects"), fs::copy_options::recursive);
        fs::copy_file(base.path("projects.list"), t.path("projects.list"));
        const int delay_us = round == 0 ? 0 : std::uniform_int_distribution<int>(0, 3000)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ": killed " + std::to_string(delay_us) +
                     " us after the first rename");
        const fs::path first = t.project("many") / "many-ctm0.z1d";
        struct stat before {};
        ASSERT_EQ(::lstat(first.c_str(), &before), 0);
        const Child batch = t.start_batch({"projects.list"}, "io-killed");
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (struct stat now{};; std::this_thread::yield()) {
            if (::lstat(first.c_str(), &now) == 0 && now.st_ino != before.st_ino) break;
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no rename came";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ::kill(batch.pid, SIGKILL);
        wait_child(batch, 60);

        write_file(t.project("many") / "many.answers", "nonsense\n");
        const Result next = t.batch({"projects.list"});
        EXPECT_EQ(next.err, "tessavo-batch: 1 project: 1 refused\n") << next;
        const auto now = z1d_of(t, "many");
        EXPECT_TRUE(now == converted || now == earlier) << "a set that mixes two runs";
        EXPECT_EQ(batch_leftovers(t), std::vector<std::string>{});
    }
}

// The projects of two batches that meet: with and without date questions, more than 254 cells,
// and one refused by both (its RZ1 file cut); each batch with answers of its own, so that their
// Z1D files differ, all three contaminants in each.
struct MeetingProject {
    std::string name;
    std::vector<std::string> sample, first, second; // the sample and both make options
    bool converts = true;
};

const std::vector<MeetingProject> kMeeting = {
    {"dates", {"--step", "900", "--to", "6"}, {}, {"--every", "3"}},
    {"nodates", {"--from", "40,3600", "--to", "46,43200", "--step", "900"}, {}, {"--every", "2"}},
    {"wide",
     {"--to", "3", "--zones", "400,200", "--step", "1800"},
     {"--every", "auto"},
     {"--every", "5"}},
    {"more", {"--step", "600", "--to", "4", "--zones", "30,20,10"}, {"--every", "2"}, {}},
    {"cut", {}, {}, {"--every", "2"}, false},
};

// Two batches over the same projects, each with its own answers and its own order, the second
// started at a random moment after the first, and either of them interrupted (SIGTERM or SIGINT)
// at a random moment: every project's Z1D files are whole and all of one run (the earlier one,
// the first batch's or the second's), and of a batch whose row says converted; every converted
// row tells that batch's own files; a project that the other batch held is busy, naming it; no
// row fails, and no staging directory or lock is left. Then --only-failed of the first table
// completes every project that converts.
TEST(Batch, TwoBatchesAtOnceNeverTearEachOthersResults) {
    std::mt19937 random(test_seed("two batches at once"));
    Tree base;
    std::map<std::string, std::map<std::string, std::string>> of_first, of_second;
    for (const MeetingProject& p : kMeeting) {
        base.sample(p.name, p.sample);
        for (const auto& [options, file] :
             {std::pair{&p.first, ".first"}, std::pair{&p.second, ".second"}}) {
            base.make_answers(p.name, *options);
            fs::rename(base.project(p.name) / (p.name + ".answers"),
                       base.project(p.name) / (p.name + file));
        }
        for (int ctm = 0; ctm < 3; ++ctm)
            write_file(base.project(p.name) / (p.name + "-ctm" + std::to_string(ctm) + ".z1d"),
                       kEarlier);
        if (!p.converts) {
            fs::resize_file(base.project(p.name) / (p.name + ".rz1"), 10 * 920 + 460);
            continue;
        }
        of_first[p.name] = direct_run(base, p.name, p.name + ".first");
        of_second[p.name] = direct_run(base, p.name, p.name + ".second");
        ASSERT_EQ(of_first[p.name].size(), 3u) << p.name;
        ASSERT_NE(of_first[p.name], of_second[p.name]) << p.name;
    }
    auto bytes_of = [](const std::map<std::string, std::string>& set) {
        std::int64_t n = 0;
        for (const auto& [file, text] : set) n += std::int64_t(text.size());
        return n;
    };

    for (int round = 0; round < 4; ++round) {
        Tree t;
        fs::copy(base.path("projects"), t.path("projects"), fs::copy_options::recursive);
        std::vector<std::string> order;
        for (const MeetingProject& p : kMeeting) order.push_back(p.name);
        std::string first_list, second_list;
        for (const std::string& name : order)
            first_list +=
                "projects/" + name + "/" + name + " projects/" + name + "/" + name + ".first\n";
        std::shuffle(order.begin(), order.end(), random);
        for (const std::string& name : order)
            second_list +=
                "projects/" + name + "/" + name + " projects/" + name + "/" + name + ".second\n";
        write_file(t.path("first.list"), first_list);
        write_file(t.path("second.list"), second_list);
        const int offset_ms = std::uniform_int_distribution<int>(0, 40)(random);
        const int victim = std::uniform_int_distribution<int>(0, 1)(random);
        const int kill_ms = std::uniform_int_distribution<int>(0, 60)(random);
        const int signal = std::uniform_int_distribution<int>(0, 1)(random) ? SIGTERM : SIGINT;
        SCOPED_TRACE("round " + std::to_string(round) + ": the second " +
                     std::to_string(offset_ms) + " ms after the first, signal " +
                     std::to_string(signal) + " to the " + (victim ? "second" : "first") + " " +
                     std::to_string(kill_ms) + " ms after its table began");

        const Child first =
            t.start_batch({"-j", "2", "--summary", "first.csv", "first.list"}, "io-first");
        std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms));
        const Child second =
            t.start_batch({"-j", "2", "--summary", "second.csv", "second.list"}, "io-second");
        // Once the victim has begun its table (its signals are its own by then).
        ASSERT_TRUE(wait_for_text(t.path(victim ? "second.csv" : "first.csv"), "line,"));
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_ms));
        ::kill(victim ? second.pid : first.pid, signal);
        const Result first_end = wait_child(first, 60), second_end = wait_child(second, 60);
        ASSERT_FALSE(first_end.timed_out || second_end.timed_out);

        const std::map<std::string, std::map<std::string, std::string>>* sets[] = {&of_first,
                                                                                   &of_second};
        const pid_t pids[] = {first.pid, second.pid};
        std::map<std::string, bool> converted_by[2];
        for (int b = 0; b < 2; ++b) {
            SCOPED_TRACE(b == 0 ? "the first batch" : "the second batch");
            const std::vector<BatchRow> rows =
                rows_of(read_file(t.path(b == 0 ? "first.csv" : "second.csv")));
            EXPECT_EQ(rows.size(), kMeeting.size());
            for (const BatchRow& row : rows) {
                const std::string name = fs::path(row.project).filename().string();
                SCOPED_TRACE(name);
                switch (row.status) {
                case BatchStatus::converted: {
                    converted_by[b][name] = true;
                    const auto& set = sets[b]->at(name);
                    EXPECT_EQ(row.bytes, bytes_of(set));
                    std::vector<std::string> files;
                    for (const auto& [file, text] : set)
                        files.push_back("projects/" + name + "/" + file);
                    EXPECT_EQ(row.files, files);
                    break;
                }
                case BatchStatus::busy:
                    EXPECT_EQ(row.reason,
                              "converted by another batch, pid " + std::to_string(pids[1 - b]));
                    break;
                case BatchStatus::refused:
                    EXPECT_EQ(name, "cut") << row.reason;
                    break;
                case BatchStatus::interrupted:
                case BatchStatus::not_run:
                    EXPECT_EQ(b, victim) << row.reason;
                    break;
                default:
                    ADD_FAILURE() << status_name(row.status) << ": " << row.reason;
                }
            }
        }
        for (const MeetingProject& p : kMeeting) {
            SCOPED_TRACE(p.name);
            const auto now = z1d_of(t, p.name);
            if (!p.converts) {
                EXPECT_EQ(now, earlier_set(p.name));
                continue;
            }
            const bool by_first = now == of_first.at(p.name);
            const bool by_second = now == of_second.at(p.name);
            EXPECT_TRUE(by_first || by_second || now == earlier_set(p.name))
                << "a set of files torn or mixed";
            if (by_first) {
                EXPECT_TRUE(converted_by[0][p.name]);
            }
            if (by_second) {
                EXPECT_TRUE(converted_by[1][p.name]);
            }
            if (converted_by[0][p.name] || converted_by[1][p.name]) {
                EXPECT_NE(now, earlier_set(p.name));
            }
        }
        EXPECT_EQ(batch_leftovers(t), std::vector<std::string>{});

        const Result again =
            t.batch({"--only-failed", "first.csv", "--summary", "first.csv", "first.list"});
        EXPECT_EQ(again.status, 1) << again;
        EXPECT_EQ(again.err, "tessavo-batch: 5 projects: 4 converted, 1 refused\n") << again;
        for (const MeetingProject& p : kMeeting)
            if (p.converts) {
                const auto now = z1d_of(t, p.name);
                EXPECT_TRUE(now == of_first.at(p.name) || now == of_second.at(p.name)) << p.name;
            }
        EXPECT_EQ(batch_leftovers(t), std::vector<std::string>{});
    }
}

} // namespace
