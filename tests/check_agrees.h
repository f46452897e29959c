// What tessavo-answers check says about an answer script, set against what the program really
// did with the same script on the same project: the days of the run log, the Z1D files of the
// contaminants, the header line of the zones and n, the FATAL report where the dialogue, a Z1D
// file or the data stopped the run, and a verdict of OK only for a run that completed. The
// end-to-end tables call it on every script they run.
#pragma once

#include "check_text.h"
#include "e2e_support.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef ANSWERS_EXE
#error "ANSWERS_EXE must name tessavo-answers"
#endif

namespace e2e {

// The findings of a check, from its output lines.
struct CheckSaid {
    int status = -1;
    std::string out, err;
    std::string start, end; // the accepted days, as day texts; empty when none was asked
    std::optional<std::set<int>> ctms, zones;
    int n = 0;
    std::string verdict;
};

// Items as check shows them: "1 3 5-7", or "none".
inline std::set<int> items_of(const std::string& text) {
    std::set<int> items;
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        if (w == "none") continue;
        const std::size_t dash = w.find('-');
        const int lo = std::stoi(w.substr(0, dash));
        const int hi = dash == std::string::npos ? lo : std::stoi(w.substr(dash + 1));
        for (int i = lo; i <= hi; ++i) items.insert(i);
    }
    return items;
}

inline CheckSaid check_answers(const Sandbox& box, const std::string& project,
                               const std::string& script) {
    CheckSaid said;
    const auto before = box.listing();
    Result r = box.run_tool(ANSWERS_EXE, {"tessavo-answers", "check", project}, answers(script));
    EXPECT_EQ(box.listing(), before) << "check created or changed a file";
    said.status = r.status;
    said.out = r.out;
    said.err = r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        said.verdict = line;
        const std::size_t arrow = line.rfind("\" -> ");
        if (!line.starts_with("line ") || arrow == std::string::npos) continue;
        std::string meaning = line.substr(arrow + 5);
        meaning = meaning.substr(0, std::min(meaning.find(';'), meaning.find(" (")));
        const std::string head = line.substr(0, arrow);
        auto is = [&](const char* question) { return head.find(question) != std::string::npos; };
        if (is(": start date \""))
            said.start = meaning;
        else if (is(": end date \""))
            said.end = meaning;
        else if (is(": contaminants \""))
            said.ctms = items_of(meaning);
        else if (is(": 1D zones \""))
            said.zones = items_of(meaning);
        else if (is(": resolution \"") && meaning.starts_with("n = "))
            said.n = std::stoi(meaning.substr(4));
    }
    return said;
}

// Runs the check on the project and script of a run that the box has just made, and compares.
inline void expect_check_agrees(const Sandbox& box, const std::string& project,
                                const std::string& script, const Result& run) {
    SCOPED_TRACE("check of the answers " + ::testing::PrintToString(script));
    const CheckSaid said = check_answers(box, project, script);
    ASSERT_TRUE(said.status == 0 || said.status == 1) << said.out << said.err;
    EXPECT_EQ(said.status == 0, said.verdict.starts_with("OK: ")) << said.out;
    const std::string log = box.log();

    // The days, as the run log records the answers taken.
    EXPECT_EQ(said.start, last_value(log, "\n  user selected start date: ")) << said.out;
    EXPECT_EQ(said.end, last_value(log, "\n  user selected end date: ")) << said.out;

    // Where the dialogue, a Z1D file or the data stopped the run: the same FATAL report.
    const std::string predicted = check_fatal(said.out);
    const std::string rz1 = project + ".rz1";
    for (const std::string& stop :
         {std::string("Failed to process input"),
          std::string("Dates are not within the available period"), std::string("Could not open "),
          std::string("Date mismatch"), std::string("Time mismatch"),
          "Unexpected end of RZ1 file: " + rz1, "Failed to read RZ1 file: " + rz1}) {
        const bool run_stopped = run.err.find("FATAL " + stop) != std::string::npos;
        const bool check_stopped = predicted.starts_with(stop);
        EXPECT_EQ(check_stopped, run_stopped) << stop << "\n" << said.out << run;
        if (run_stopped) {
            EXPECT_EQ(said.status, 1);
            EXPECT_NE(run.err.find("FATAL " + predicted + "\n"), std::string::npos)
                << said.out << run;
        }
    }
    // OK: the run completed.
    if (said.status == 0) {
        EXPECT_EQ(run.status, 0) << said.out << run;
        EXPECT_NE(log.find("\nFinal: "), std::string::npos) << said.out << log;
    }

    // A run that came to the zones took a contaminant list; one that ended took all.
    const bool at_zones = log.find("\nSelect 1D zones (1-") != std::string::npos;
    const bool whole = log.find("\nFinal: ") != std::string::npos;
    EXPECT_EQ(said.ctms.has_value(), at_zones) << said.out;
    if (whole) {
        EXPECT_TRUE(said.zones && said.n > 0) << said.out;
    }

    // The contaminants: one Z1D file each, created when the selection is taken.
    if (!said.ctms) return;
    std::set<std::string> files;
    for (int m : *said.ctms) files.insert(project + "-ctm" + std::to_string(m - 1) + ".z1d");
    EXPECT_EQ(box.z1d_files(), files) << said.out;

    // The zones and n: the header line of every Z1D file, once the dialogue is through.
    if (!said.zones || said.n == 0 || said.verdict.find("FATAL") != std::string::npos) return;
    // The zone cells from the RXR file alone: the RZ1 file may be large.
    const std::string rxr = box.read(project + ".rxr");
    std::vector<int> zone_cells;
    for (int z = 0; z < le32(rxr, 4 * kNZ1D); ++z)
        zone_cells.push_back(le32(rxr, zone_record_offset(std::uint64_t(z)) + kZoneCellsOffset));
    const std::string header = header_line(output_columns(zone_cells, *said.zones, said.n));
    for (const std::string& name : files) {
        const std::string z1d = box.read(name);
        EXPECT_EQ(z1d.substr(0, z1d.find("\r\n") + 2), header) << name << "\n" << said.out;
    }
}

} // namespace e2e
