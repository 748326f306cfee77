#include "cli/values.hpp"

#include <optional>

#include "support/format.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace kestrova::cli {

namespace {

// Reads a line the way the comma-separated reader does: up to and including '\n', with
// "\r\n" read as "\n" and a lone '\r' before the end dropped.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    std::optional<std::string> next() {
        if (pos_ >= text_.size()) return std::nullopt;
        std::size_t end = text_.find('\n', pos_);
        std::string line;
        if (end == std::string_view::npos) {
            line = text_.substr(pos_);
            pos_ = text_.size();
            if (!line.empty() && line.back() == '\r') line.pop_back();
        } else {
            line = text_.substr(pos_, end + 1 - pos_);
            pos_ = end + 1;
            if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
        }
        return line;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::unexpected<Error> csvError(int recordLine, int line, std::size_t column, std::string_view what) {
    std::string message;
    if (recordLine != line) message = "record on line " + std::to_string(recordLine) + "; ";
    message += "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    message += what;
    return fail(std::move(message));
}

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kBadQuote = "extraneous or missing \" in quoted-field";

bool csvFieldNeedsQuotes(const std::string& field) {
    if (field.empty()) return false;
    if (field.find_first_of(",\"\r\n") != std::string::npos) return true;
    const DecodedRune first = decodeRune(field, 0);
    return first.valid && isSpaceRune(first.value);
}

// Reads the fields of one comma-separated record, which a quoted field may carry over line ends;
// errors name the record's line, the line and the column where reading stopped.
class CsvRecordReader {
public:
    explicit CsvRecordReader(std::string_view text) : reader_(text) {}

    Result<std::vector<std::string>> read() {
        do {
            auto next = reader_.next();
            if (!next) return fail("EOF");
            line_ = std::move(*next);
            ++lineNumber_;
        } while (line_ == "\n");
        recordLine_ = lineNumber_;
        rest_ = line_;
        column_ = 1;
        std::vector<std::string> fields;
        while (true) {
            KESTROVA_TRY_ASSIGN(last,
                                rest_.empty() || rest_[0] != '"' ? readBareField(fields) : readQuotedField(fields));
            if (last) return fields;
        }
    }

private:
    void advance(std::size_t bytes) {
        rest_.remove_prefix(bytes);
        column_ += bytes;
    }

    // A field up to the next comma; true when it was the record's last.
    Result<bool> readBareField(std::vector<std::string>& fields) {
        const std::size_t comma = rest_.find(',');
        std::string_view field = rest_.substr(0, comma);
        if (comma == std::string_view::npos && !field.empty() && field.back() == '\n') field.remove_suffix(1);
        if (const std::size_t quote = field.find('"'); quote != std::string_view::npos) {
            return csvError(recordLine_, lineNumber_, column_ + quote, kBareQuote);
        }
        fields.emplace_back(field);
        if (comma == std::string_view::npos) return true;
        advance(comma + 1);
        return false;
    }

    // A field in double quotes ("" stands for one quote); true when it was the record's last.
    Result<bool> readQuotedField(std::vector<std::string>& fields) {
        advance(1);
        std::string value;
        while (true) {
            const std::size_t quote = rest_.find('"');
            if (quote == std::string_view::npos) {
                if (rest_.empty()) return csvError(recordLine_, lineNumber_, column_, kBadQuote);
                continueOnNextLine(value);
                continue;
            }
            value += rest_.substr(0, quote);
            advance(quote + 1);
            if (!rest_.empty() && rest_[0] == '"') {
                value += '"';
                advance(1);
                continue;
            }
            if (!rest_.empty() && rest_[0] == ',') {
                advance(1);
                fields.push_back(std::move(value));
                return false;
            }
            if (rest_.empty() || rest_ == "\n") {
                fields.push_back(std::move(value));
                return true;
            }
            return csvError(recordLine_, lineNumber_, column_ - 1, kBadQuote);
        }
    }

    // The quoted field goes on over the line end: the rest of this line is part of it.
    void continueOnNextLine(std::string& value) {
        value += rest_;
        column_ += rest_.size();
        rest_ = {};
        if (auto next = reader_.next()) {
            line_ = std::move(*next);
            rest_ = line_;
            ++lineNumber_;
            column_ = 1;
        }
    }

    LineReader reader_;
    std::string line_;
    std::string_view rest_;
    int lineNumber_ = 0;
    int recordLine_ = 0;
    std::size_t column_ = 1;  // of rest_'s first byte
};

}  // namespace

Result<std::vector<std::string>> parseCsvRecord(std::string_view text) { return CsvRecordReader(text).read(); }

std::string formatCsvRecord(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        const std::string& field = fields[i];
        if (!csvFieldNeedsQuotes(field)) {
            out += field;
            continue;
        }
        out += '"';
        for (char c : field) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

}  // namespace kestrova::cli
