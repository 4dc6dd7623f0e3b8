// What a watch has told already: each check it runs sees every change that
// stands, and a change is reported once, when it is first seen. A sink
// between the checks and the report lets a file's finding through only
// when it differs from the one told for that file, and forgets a file once
// it passes again, so that its next change is told too.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "report/report.h"

namespace driver {

class told_findings {
  public:
    // True when the finding is to be told: new, or not the one told last
    // for that file. A passed file is forgotten, and is never told.
    bool take(const report::file_report& report, bool is_change);
    std::size_t size() const { return told_.size(); }

  private:
    std::unordered_map<std::string, std::string> told_;  // command and name -> finding
};

// Forwards a check's reports to `out`, each file's lines with its outcome,
// all but the findings told before.
class finding_filter : public report::report_sink {
  public:
    finding_filter(report::report_sink& out, told_findings& told) : out_(out), told_(told) {}
    ~finding_filter() override { let_lines_through(); }
    void line(const char* label, const char* name, const char* host_path) override;
    void message(const char* text) override;
    void problem(report::problem_kind kind, const char* text) override;
    void file(const report::file_report& report) override;
    void summary(const report::summary_report& report) override;
    bool entry(char* text, int capacity) override { return out_.entry(text, capacity); }

    // The lines held when the check ends.
    void let_lines_through();

  private:
    report::report_sink& out_;
    told_findings& told_;
    // A file's field lines come before its outcome, which decides whether
    // they go; its verdict line (FAILED:, NEW:) comes after and goes with it.
    struct held_line {
        std::string label, name, host_path;
        bool has_host_path = false;
    };
    std::vector<held_line> held_;
    std::string last_name_;
    bool last_told_ = false;
};

}  // namespace driver
