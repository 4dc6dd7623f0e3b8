// A temporary directory tree that a test builds, mapped as drive C:.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace test_support {

// Seconds since 1970 of a UTC date and time.
std::time_t utc_time(int year, int month, int day, int hour, int minute, int second);

class fixture_tree {
  public:
    // Maps the new directory as C: (and as the working directory).
    fixture_tree();
    ~fixture_tree();
    fixture_tree(const fixture_tree&) = delete;
    fixture_tree& operator=(const fixture_tree&) = delete;

    const std::string& root() const { return root_; }
    // The host path of a path below the root ("a/b.txt").
    std::string host(const std::string& relative) const;
    // CRC.DAT and CRC.SUM (the data file, its companion) get mode 0600.
    void write(const std::string& relative, const std::string& content);
    void mkdir(const std::string& relative);
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    // Sets the last-write time, in UTC.
    void set_time(const std::string& relative, int year, int month, int day, int hour, int minute,
                  int second);
    void set_time(const std::string& relative, std::time_t when);

  private:
    std::string root_;
    std::string old_cwd_;
};

}  // namespace test_support
