// The calls the file layer makes on files, each through one table (for the
// files of dosfs/ alone).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "dosfs/data_handles.h"
#include "dosfs/dir_listings.h"
#include "dosfs/dos_paths.h"
#include "dosfs/dos_search.h"
#include "dosfs/file_meta.h"

namespace platform {

// Every call below is made through this table, as SQLite makes its system
// calls through aSyscall[]: a run takes the real calls, and a test that makes
// one fail swaps in an entry that fails it (dosfs/fault_injection), so the
// run and the test take the same code, the workers' calls included.
struct file_call_table {
    // The DOS services.
    int (*open_for_measuring)(const char* dos_path, int& handle);
    int (*open_data_file)(const char* dos_path, int& handle, data_use use);
    long (*read)(int handle, void* buffer, unsigned long count);
    long (*read_at)(int handle, std::int64_t offset, void* buffer, unsigned long count);
    long (*write)(int handle, const void* buffer, unsigned long count);
    int (*seek)(int handle, std::int64_t offset);
    int (*close)(int handle);
    int (*commit)(int handle);
    std::int64_t (*file_length)(int handle);
    int (*file_time)(int handle, std::uint16_t& date, std::uint16_t& time);
    // The entry a path names, as it is now: 0, or the error (also in dos_errno).
    int (*look_at_entry)(const char* dos_path, host_path& host, struct stat& info);
    int (*find_first)(const char* pattern, unsigned search_attributes, find_block& block);
    int (*find_next)(find_block& block);
    int (*find_first_in)(const search_listing_ptr& listing, const char* mask,
                         unsigned search_attributes, held_search& search);
    int (*find_next_in)(held_search& search);
    // A batched file made durable: 0, or -1 with errno.
    int (*flush_batched)(int fd);
    // A worker measuring ahead: its open (as open_host_for_measuring), its
    // reads and its close, -1 with errno when they fail.
    int (*open_ahead)(const char* host_path, struct stat& info, file_meta* meta,
                      bool listed_regular);
    ssize_t (*read_ahead)(int fd, void* buffer, size_t count, off_t offset);
    int (*close_ahead)(int fd);
};

// The table in use: the real calls unless a test swapped some.
const file_call_table& file_calls();
void use_file_calls(const file_call_table& table);
const file_call_table& real_file_calls();

// The real calls, each defined beside the service it is the work of.
namespace real_calls {
int open_for_measuring(const char* dos_path, int& handle);
int open_data_file(const char* dos_path, int& handle, data_use use);
long read(int handle, void* buffer, unsigned long count);
long read_at(int handle, std::int64_t offset, void* buffer, unsigned long count);
long write(int handle, const void* buffer, unsigned long count);
int seek(int handle, std::int64_t offset);
int close(int handle);
int commit(int handle);
std::int64_t file_length(int handle);
int file_time(int handle, std::uint16_t& date, std::uint16_t& time);
int look_at_entry(const char* dos_path, host_path& host, struct stat& info);
int find_first(const char* pattern, unsigned search_attributes, find_block& block);
int find_next(find_block& block);
int find_first_in(const search_listing_ptr& listing, const char* mask, unsigned search_attributes,
                  held_search& search);
int find_next_in(held_search& search);
int flush_batched(int fd);
int open_ahead(const char* host_path, struct stat& info, file_meta* meta, bool listed_regular);
ssize_t read_ahead(int fd, void* buffer, size_t count, off_t offset);
int close_ahead(int fd);
}  // namespace real_calls

}  // namespace platform
