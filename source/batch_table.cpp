// The summary table: its rows as CSV and as JSON lines, and the reading of both.
#include "batch_table.h"

#include "escaped_text.h" // the JSON strings
#include "numbers.h"      // whole_decimal

#include <charconv> // the code points of JSON escapes
#include <cstdio>   // std::snprintf
#include <cstdlib>  // std::strtod
#include <map>      // the fields of a row by name

namespace {

// Turns batch rows into CSV or JSON lines and reads either form back. The writers csv_row and
// json_row are independent, but both readers reduce a row to a map from column name to text and
// leave its interpretation to row_of, so a rule on a field's value belongs there. Lists travel
// through that map as blank-separated words. parse_table picks the reader by the first character
// that is not blank. Both readers append to the caller's vector and stop at the first bad row, so
// rows read before a failure stay in it.
constexpr const char* kColumns[] = {"line", "project",   "answers",  "status",  "reason", "files",
                                    "rows", "first_row", "last_row", "seconds", "bytes"};

// Every digit of the seconds, however many a table read from elsewhere gave them.
std::string seconds_text(double s) {
    // The first call only measures: 2.5 gives "2.500", length 5. The second may write size() + 1
    // bytes because its closing NUL lands on the string's own terminator.
    const int length = std::snprintf(nullptr, 0, "%.3f", s);
    std::string text(std::size_t(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.3f", s);
    return text;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

std::string joined(const std::vector<std::int64_t>& counts) {
    std::string out;
    for (std::int64_t n : counts) out += (out.empty() ? "" : " ") + std::to_string(n);
    return out;
}

// Quotes only where the reader needs it: a,"b becomes "a,""b", while plain text goes out
// unchanged. Line ends inside the quotes are kept as they are, so one row can span several lines
// of text.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// An empty text is written as null, and the JSON reader turns null back into an empty text, so the
// two forms agree on fields without a value.
std::string json_or_null(const std::string& text) {
    return text.empty() ? "null" : json_string(text);
}

// The blank-separated words of a text.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        // Without a further blank, find gives npos and the minimum makes the end of the text the
        // end of the word. Two blanks in a row give end == at, which adds no empty word.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// A row from its fields by column name (absent ones empty); false when one does not read.
bool row_of(const std::map<std::string, std::string>& fields, BatchRow& row, std::string& why) {
    auto field = [&](const char* name) {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    std::int64_t n = 0;
    // The range is tested before the narrowing to int below, so a larger number is refused rather
    // than changed.
    if (!whole_decimal(field("line"), n) || n < 0 || n > INT32_MAX) {
        why = "a row without a line number";
        return false;
    }
    row.line = int(n);
    row.project = field("project");
    row.answers = field("answers");
    const std::string status = field("status");
    bool known = false;
    // Compares with the names that status_name writes, so reading and writing share one spelling.
    for (BatchStatus s : kBatchStatuses)
        if (status == status_name(s)) row.status = s, known = true;
    if (!known) {
        why = "line " + std::to_string(row.line) + ": no status of tessavo-batch: " + status;
        return false;
    }
    row.reason = field("reason");
    row.files = words_of(field("files"));
    // The counts are appended one by one, unlike the files, which are assigned whole; hence the
    // clearing first.
    row.rows.clear();
    for (const std::string& w : words_of(field("rows"))) {
        if (!whole_decimal(w, n)) {
            why = "line " + std::to_string(row.line) + ": rows that are no numbers";
            return false;
        }
        row.rows.push_back(n);
    }
    row.first_row = field("first_row");
    row.last_row = field("last_row");
    // Seconds and bytes are read leniently: text that holds no number becomes 0 and the row is
    // still accepted, unlike a bad line number, status or row count.
    row.seconds = std::strtod(field("seconds").c_str(), nullptr);
    if (!whole_decimal(field("bytes"), row.bytes)) row.bytes = 0;
    return true;
}

// ---- CSV ------------------------------------------------------------------------------------

// The records of a CSV text: fields separated by commas, records by line ends (LF or CR LF), a
// quoted field holding commas, line ends and doubled quotes. False for an unended quote.
bool csv_records(std::string_view text, std::vector<std::vector<std::string>>& records) {
    std::vector<std::string> record;
    std::string field;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote must be tested before the single one, which would otherwise end
            // the field at its first inner quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        any = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is collected in it.
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r') ++i;
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
            any = false;
        } else {
            field += c;
        }
    }
    if (quoted) return false;
    // Keeps a last record that has no line end. After a final line end `any` is false, so no empty
    // record is added.
    if (any) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return true;
}

// An empty text gives no records and is refused here, which also makes front() valid below.
bool parse_csv(std::string_view text, std::vector<BatchRow>& rows, std::string& why) {
    std::vector<std::vector<std::string>> records;
    if (!csv_records(text, records) || records.empty()) {
        why = "no CSV table";
        return false;
    }
    const std::vector<std::string>& names = records.front();
    // Checks the number of columns and two names at their places. The other fields are found by
    // the names in the header, not by position, and one under an unknown name reads as empty in
    // row_of.
    if (names.size() != std::size(kColumns) || names[0] != "line" || names[3] != "status") {
        why = "its first line is not the header line of a tessavo-batch table";
        return false;
    }
    for (std::size_t r = 1; r < records.size(); ++r) {
        // Equal sizes are what make the indexing by `f` below valid. A blank line between rows is
        // a record of one empty field and is refused here. The row number counts records after the
        // header, not lines of text.
        if (records[r].size() != names.size()) {
            why = "row " + std::to_string(r) + " has " + std::to_string(records[r].size()) +
                  " fields, not " + std::to_string(names.size());
            return false;
        }
        std::map<std::string, std::string> fields;
        for (std::size_t f = 0; f < names.size(); ++f) fields[names[f]] = records[r][f];
        BatchRow row;
        if (!row_of(fields, row, why)) return false;
        rows.push_back(std::move(row));
    }
    return true;
}

// ---- JSON lines -----------------------------------------------------------------------------

// A reader of the flat objects that json_row writes: strings, numbers, null and arrays of them,
// each value kept as its text (array items blank-separated).
class JsonLine {
  public:
    explicit JsonLine(std::string_view text) : text_(text) {}

    // Succeeds only if the whole line is one object, with nothing but blanks after its closing
    // brace. A comma must be followed by another name, so {"a":1,} is refused. When a name is
    // repeated, the last value stands.
    bool object(std::map<std::string, std::string>& fields) {
        skip();
        if (!take('{')) return false;
        skip();
        if (take('}')) return end();
        for (;;) {
            std::string name, value;
            skip();
            if (!string(name)) return false;
            skip();
            if (!take(':')) return false;
            skip();
            if (!item(value, true)) return false;
            fields[name] = value;
            skip();
            if (take('}')) return end();
            if (!take(',')) return false;
        }
    }

  private:
    bool end() {
        skip();
        return at_ == text_.size();
    }
    void skip() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n'))
            ++at_;
    }
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
        return false;
    }
    // Appends the value's text to `value`. `arrays` is true only for a field's own value: items
    // are read with false, so a nested array matches none of the forms below and fails. ["a","b"]
    // becomes "a b", which words_of splits again.
    bool item(std::string& value, bool arrays) {
        if (arrays && take('[')) {
            skip();
            if (take(']')) return true;
            for (;;) {
                std::string one;
                skip();
                if (!item(one, false)) return false;
                value += (value.empty() ? "" : " ") + one;
                skip();
                if (take(']')) return true;
                if (!take(',')) return false;
            }
        }
        if (at_ < text_.size() && text_[at_] == '"') return string(value);
        // Leaves `value` as it was, empty for a field. The substr cannot throw, since at_ never
        // passes the end of the text.
        if (text_.substr(at_, 4) == "null") return at_ += 4, true;
        const std::size_t from = at_;
        // Collects characters that can occur in a number without checking their order; whether the
        // text is a number is left to row_of. Any other start, such as true, consumes nothing and
        // is refused.
        while (at_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '-' ||
                text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+'))
            ++at_;
        value = std::string(text_.substr(from, at_ - from));
        return at_ > from;
    }
    bool string(std::string& value) {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                value += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            if (e == 'u') {
                unsigned code = 0;
                if (at_ + 4 > text_.size()) return false;
                // Requires all four characters to be hexadecimal digits: from_chars stops early at
                // any other, and `end` then falls short.
                const auto [end, error] =
                    std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
                if (error != std::errc() || end != text_.data() + at_ + 4) return false;
                at_ += 4;
                if (code < 0x80) {
                    value += char(code);
                } else if (code < 0x800) {
                    value += char(0xc0 | (code >> 6));
                    value += char(0x80 | (code & 0x3f));
                } else {
                    value += char(0xe0 | (code >> 12));
                    value += char(0x80 | ((code >> 6) & 0x3f));
                    value += char(0x80 | (code & 0x3f));
                }
                continue;
            }
            // The two strings run in parallel: the letter's position in `from` is the position of
            // its character in `to`, so n at 5 gives a line feed. A new escape needs both strings
            // and the count 8 changed.
            const char* from = "\"\\/bfnrt";
            const char* to = "\"\\/\b\f\n\r\t";
            const char* hit = std::char_traits<char>::find(from, 8, e);
            if (!hit) return false;
            value += to[hit - from];
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

bool parse_json_lines(std::string_view text, std::vector<BatchRow>& rows, std::string& why) {
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Blank lines are counted although skipped, so the message names the line of the text.
        // Messages from row_of name the row's own `line` field instead.
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        std::map<std::string, std::string> fields;
        if (!JsonLine(line).object(fields)) {
            why = "line " + std::to_string(number) + " is no JSON object of one line";
            return false;
        }
        BatchRow row;
        if (!row_of(fields, row, why)) return false;
        rows.push_back(std::move(row));
    }
    return true;
}

} // namespace

// These names are part of the table format: row_of matches them exactly, so a changed name makes
// tables already written unreadable.
const char* status_name(BatchStatus s) {
    switch (s) {
    case BatchStatus::converted:
        return "converted";
    case BatchStatus::refused:
        return "refused";
    case BatchStatus::busy:
        return "busy";
    case BatchStatus::failed:
        return "failed";
    case BatchStatus::interrupted:
        return "interrupted";
    case BatchStatus::not_run:
        return "not run";
    }
    return "?";
}

std::string csv_header() {
    std::string line;
    for (const char* name : kColumns) {
        if (!line.empty()) line += ',';
        line += name;
    }
    line += '\n';
    return line;
}

std::string csv_row(const BatchRow& r) {
    // The order must be that of kColumns, since only the header tells a reader which field is
    // which. Fields made only of digits, blanks, dots or a status name need no quoting.
    const std::string fields[] = {
        std::to_string(r.line),  csv_field(r.project),   csv_field(r.answers),
        status_name(r.status),   csv_field(r.reason),    csv_field(joined(r.files)),
        joined(r.rows),          csv_field(r.first_row), csv_field(r.last_row),
        seconds_text(r.seconds), std::to_string(r.bytes)};
    std::string line;
    // An empty `line` marks the first field reliably, because that field is a number and never
    // empty.
    for (const std::string& f : fields) line += (line.empty() ? "" : ",") + f;
    return line + "\n";
}

std::string json_row(const BatchRow& r) {
    std::string files = "[", rows = "[";
    // Both texts start with their bracket, so a size above 1 means that an item is already there
    // and a comma is due.
    for (const std::string& f : r.files) files += (files.size() > 1 ? "," : "") + json_string(f);
    for (std::int64_t n : r.rows) rows += (rows.size() > 1 ? "," : "") + std::to_string(n);
    return "{\"line\":" + std::to_string(r.line) + ",\"project\":" + json_string(r.project) +
           ",\"answers\":" + json_string(r.answers) +
           ",\"status\":" + json_string(status_name(r.status)) +
           ",\"reason\":" + json_or_null(r.reason) + ",\"files\":" + files + "],\"rows\":" + rows +
           "],\"first_row\":" + json_or_null(r.first_row) +
           ",\"last_row\":" + json_or_null(r.last_row) + ",\"seconds\":" + seconds_text(r.seconds) +
           ",\"bytes\":" + std::to_string(r.bytes) + "}\n";
}

namespace {

// A table of JSON lines begins with an object.
bool json_lines(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{';
}

} // namespace

// A quick test on the beginning alone; parse_table may still refuse the text. Blanks may come
// before a JSON object, but a CSV table must start with its header at the first byte.
bool looks_like_table(std::string_view text) {
    const std::string first_field = std::string(kColumns[0]) + ",";
    return json_lines(text) || text.starts_with(first_field);
}

// Text of neither kind goes to the CSV reader, whose message then explains the refusal.
bool parse_table(std::string_view text, std::vector<BatchRow>& rows, std::string& why) {
    if (json_lines(text)) return parse_json_lines(text, rows, why);
    return parse_csv(text, rows, why);
}
