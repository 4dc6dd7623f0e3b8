#include "crcfile/record_index.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#include "crcfile/record_reader.h"
#include "dosfs/dos_io.h"
#include "dosfs/file_identity.h"
#include "dosfs/write_batch.h"

namespace crcfile {

bool record_index_enabled = true;

namespace {

// damaged: flagged live but no sound record, which stops a search;
// foreign: damage of any other kind, which a search passes over and no
// write takes as free.
enum class slot_kind : std::uint8_t { free, live, damaged, foreign };

// A live record: the hash of its name in the high half, its slot in the low.
using live_entry = std::uint64_t;
// Slots beyond this are not indexed: such a file (over 500 GB) is scanned.
constexpr std::uint64_t max_slots = std::numeric_limits<std::uint32_t>::max();

struct record_index {
    bool valid = false;
    platform::file_identity identity{};
    std::vector<slot_kind> kinds;
    // Sorted, plus the entries added since the last merge. An entry whose
    // slot has since changed stays until the next rebuild: the kind byte and
    // the read-back rule it out.
    std::vector<live_entry> sorted, recent;
    std::uint64_t live_count = 0;
    // Smallest first, checked against the kind byte when taken.
    std::vector<std::uint32_t> free_heap;
    std::vector<std::uint32_t> damaged;  // ascending
    std::size_t first_damaged = 0;       // the ones before it are damaged no more
};

record_index index;

std::uint32_t hash_of(const char* key) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (int i = 0; i < name_span.length; ++i) {
        h ^= static_cast<unsigned char>(key[i]);
        h *= 16777619u;
    }
    return h;
}

live_entry entry_of(std::uint32_t hash, std::uint64_t slot) {
    return (static_cast<std::uint64_t>(hash) << 32) | slot;
}

void push_free(std::uint32_t slot) {
    index.free_heap.push_back(slot);
    std::push_heap(index.free_heap.begin(), index.free_heap.end(), std::greater<>());
}

void merge_recent() {
    std::sort(index.recent.begin(), index.recent.end());
    const std::size_t middle = index.sorted.size();
    index.sorted.insert(index.sorted.end(), index.recent.begin(), index.recent.end());
    std::inplace_merge(index.sorted.begin(), index.sorted.begin() + middle, index.sorted.end());
    index.recent.clear();
}

void set_slot(std::uint64_t slot, const char* record) {
    if (slot == index.kinds.size()) index.kinds.push_back(slot_kind::free);
    const slot_kind before = index.kinds[slot];
    if (before == slot_kind::live) --index.live_count;
    const auto at = static_cast<std::uint32_t>(slot);
    const slot_content content = content_of_slot(record);
    if (content == slot_content::deleted) {
        index.kinds[slot] = slot_kind::free;
        push_free(at);
    } else if (record[0] != live_flag) {
        index.kinds[slot] = slot_kind::foreign;
    } else if (content != slot_content::live || !record_is_sound(record)) {
        index.kinds[slot] = slot_kind::damaged;
        index.damaged.push_back(at);  // only a rebuild adds these, in ascending order
    } else {
        index.kinds[slot] = slot_kind::live;
        index.recent.push_back(entry_of(hash_of(record + name_span.offset), slot));
        ++index.live_count;
    }
}

// A batch made the file durable: what the index knew of it as the batch
// had made it is what it now is on disk.
void learn_settled(const platform::file_identity& told, const platform::file_identity& now) {
    if (index.valid && index.identity == told) index.identity = now;
}

index_state read_into_index(int handle, const platform::file_identity& identity,
                            record_reader& reader) {
    index = record_index{};
    platform::set_settled_file_notice(learn_settled);
    // A short last record takes the rest of its bytes from the one before it,
    // as a scan's buffer does; such a file is always scanned.
    if (identity.size % record_length != 0) return index_state::unusable;
    const auto slots = static_cast<std::uint64_t>(identity.size / record_length);
    if (slots > max_slots) return index_state::unusable;
    index.kinds.reserve(slots);
    index.recent.reserve(slots);
    crc_record record{};
    start_reading(reader, handle);
    for (std::uint64_t slot = 0;; ++slot) {
        const long got = next_record(reader, record.data());
        if (got < 0) {
            index = record_index{};
            return index_state::read_failed;
        }
        if (got == 0) break;
        set_slot(slot, record.data());
    }
    std::make_heap(index.free_heap.begin(), index.free_heap.end(), std::greater<>());
    index.sorted.swap(index.recent);
    std::sort(index.sorted.begin(), index.sorted.end());
    index.identity = identity;
    index.valid = true;
    return index_state::ready;
}

index_state rebuild(int handle, const platform::file_identity& identity, record_reader& reader) {
    try {
        return read_into_index(handle, identity, reader);
    } catch (const std::bad_alloc&) {
        // No memory for the index: the file is scanned, as without one.
        index = record_index{};
        return index_state::unusable;
    }
}

}  // namespace

index_state prepare_index(int handle, record_reader& reader) {
    if (!record_index_enabled) return index_state::unusable;
    platform::file_identity identity;
    if (platform::dos_file_identity(handle, identity) != 0) return index_state::unusable;
    if (index.valid && index.identity == identity) return index_state::ready;
    return rebuild(handle, identity, reader);
}

bool index_is_current(int handle) {
    platform::file_identity identity;
    return record_index_enabled && index.valid &&
           platform::dos_file_identity(handle, identity) == 0 && index.identity == identity;
}

index_answer index_find(int handle, const char* key, char* record) {
    const auto count = static_cast<std::int64_t>(index.kinds.size());
    const std::int64_t last = count - 1;
    const std::uint32_t hash = hash_of(key);
    std::vector<std::uint64_t> candidates;
    const live_entry low = entry_of(hash, 0);
    for (auto it = std::lower_bound(index.sorted.begin(), index.sorted.end(), low);
         it != index.sorted.end() && (*it >> 32) == hash; ++it)
        candidates.push_back(*it & 0xffffffffu);
    for (const live_entry e : index.recent)
        if ((e >> 32) == hash) candidates.push_back(e & 0xffffffffu);
    std::sort(candidates.begin(), candidates.end());
    std::int64_t found = -1;
    for (const std::uint64_t slot : candidates) {
        if (index.kinds[slot] != slot_kind::live) continue;
        const auto offset = static_cast<std::int64_t>(slot) * record_length;
        if (platform::dos_read_at(handle, offset, record, record_length) != record_length)
            return {1, offset, last};
        if (std::memcmp(record + name_span.offset, key, name_span.length) == 0) {
            found = static_cast<std::int64_t>(slot);
            break;
        }
    }
    while (index.first_damaged < index.damaged.size() &&
           index.kinds[index.damaged[index.first_damaged]] != slot_kind::damaged)
        ++index.first_damaged;
    const std::int64_t damaged = index.first_damaged < index.damaged.size()
                                     ? static_cast<std::int64_t>(index.damaged[index.first_damaged])
                                     : -1;
    if (damaged >= 0 && (found < 0 || damaged < found)) return {-2, damaged * record_length, last};
    if (found >= 0) return {0, found * record_length, last};
    return {-1, count * record_length, last};
}

bool index_live_records(int handle, const char* key, std::vector<std::int64_t>& offsets) {
    const std::uint32_t hash = hash_of(key);
    std::vector<std::uint64_t> candidates;
    for (auto it = std::lower_bound(index.sorted.begin(), index.sorted.end(), entry_of(hash, 0));
         it != index.sorted.end() && (*it >> 32) == hash; ++it)
        candidates.push_back(*it & 0xffffffffu);
    for (const live_entry e : index.recent)
        if ((e >> 32) == hash) candidates.push_back(e & 0xffffffffu);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    crc_record record{};
    for (const std::uint64_t slot : candidates) {
        if (index.kinds[slot] != slot_kind::live) continue;
        const auto offset = static_cast<std::int64_t>(slot) * record_length;
        if (platform::dos_read_at(handle, offset, record.data(), record_length) != record_length)
            return false;
        if (std::memcmp(record.data() + name_span.offset, key, name_span.length) == 0)
            offsets.push_back(offset);
    }
    return true;
}

std::int64_t index_first_free() {
    auto& heap = index.free_heap;
    while (!heap.empty() && index.kinds[heap.front()] != slot_kind::free) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        heap.pop_back();
    }
    const std::int64_t slot =
        heap.empty() ? static_cast<std::int64_t>(index.kinds.size()) : heap.front();
    return slot * record_length;
}

void index_note_write(int handle, std::int64_t offset, const char* record) {
    if (!index.valid) return;
    platform::file_identity identity;
    if (offset % record_length != 0 || platform::dos_mark_modified(handle) != 0 ||
        platform::dos_file_identity(handle, identity) != 0) {
        forget_index();
        return;
    }
    const auto slot = static_cast<std::uint64_t>(offset / record_length);
    // A gap, a slot past what is indexed, or a damaged line of our own: the
    // file is read again next time.
    if (slot > index.kinds.size() || slot >= max_slots ||
        (record[0] == live_flag &&
         (content_of_slot(record) != slot_content::live || !record_is_sound(record)))) {
        forget_index();
        return;
    }
    try {
        set_slot(slot, record);
        // Every look-up reads all of `recent`, and a merge moves all of
        // `sorted`: merging at about the square root of the sorted entries
        // keeps both small against the many look-ups of a long run.
        const std::size_t recent = index.recent.size();
        if (recent > 256 && recent * recent > index.sorted.size()) merge_recent();
    } catch (const std::bad_alloc&) {
        // No memory for the index to learn the write: it is read afresh
        // next time, never left half taught.
        forget_index();
        return;
    }
    // Entries of slots that have changed since: once they outnumber the
    // live records, the index is read afresh.
    if (index.sorted.size() + index.recent.size() > 2 * index.live_count + 4096) {
        forget_index();
        return;
    }
    index.identity = identity;
}

void forget_index() {
    index = record_index{};
}

}  // namespace crcfile
