// Directories' listings, remembered for matching a DOS name component to the
// one entry it stands for ignoring case and trailing dots. Several threads
// use them at once: a look-up holds the listings shared, a directory is read
// with no lock held, and a listing is put in place holding them alone.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

namespace platform {

using listing_clock = std::chrono::steady_clock;
// How long a listing is used without looking at its directory again.
constexpr auto listing_trusted_for = std::chrono::milliseconds(1000);

enum class listing_match {
    found,
    missing,
    ambiguous,  // two or more nameable entries match: it names none of them
    unknown,    // (recent_match) no listing looked at within the trusted time
};

// The entry of the directory `dir` (as `info` has it now) that `part` stands
// for, with its host name and its entry type. The directory is read when no
// listing of it in this state is remembered, and again when the name is not
// in a listing read before `since` (a directory can change twice within one
// tick of its modification time).
listing_match match_in_directory(const std::string& dir, const struct stat& info,
                                 const std::string& part, listing_clock::time_point since,
                                 std::string& found, unsigned char& type);
// The same from the listing of `dir`, with no look at the directory itself,
// when that listing was checked against it within the trusted time.
listing_match recent_match(const std::string& dir, const std::string& part, std::string& found,
                           unsigned char& type);
void forget_directory_listings();

}  // namespace platform
