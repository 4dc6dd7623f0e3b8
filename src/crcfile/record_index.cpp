#include "crcfile/record_index.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "crcfile/record_reader.h"
#include "platform/dos_files.h"

namespace crcfile {

bool record_index_enabled = true;

namespace {

enum class slot_kind : std::uint8_t { free, live, damaged };

struct record_index {
    bool valid = false;
    platform::file_identity identity{};
    std::vector<slot_kind> slots;
    std::vector<std::string> keys;  // the name bytes of each live slot
    std::unordered_map<std::string, std::set<std::int32_t>> live_by_key;
    std::set<std::int32_t> damaged;
    std::set<std::int32_t> free_slots;
};

record_index index;

std::string key_of(const char* record) {
    return std::string(record + name_span.offset, name_span.length);
}

void remove_slot(std::int32_t slot) {
    switch (index.slots[slot]) {
        case slot_kind::free:
            index.free_slots.erase(slot);
            break;
        case slot_kind::damaged:
            index.damaged.erase(slot);
            break;
        case slot_kind::live: {
            auto it = index.live_by_key.find(index.keys[slot]);
            if (it != index.live_by_key.end()) {
                it->second.erase(slot);
                if (it->second.empty()) index.live_by_key.erase(it);
            }
            index.keys[slot].clear();
            break;
        }
    }
}

void add_slot(std::int32_t slot, const char* record) {
    if (slot >= static_cast<std::int32_t>(index.slots.size())) {
        index.slots.resize(slot + 1, slot_kind::free);
        index.keys.resize(slot + 1);
    }
    if (record[0] != live_flag) {
        index.slots[slot] = slot_kind::free;
        index.free_slots.insert(slot);
    } else if (!record_is_sound(record)) {
        index.slots[slot] = slot_kind::damaged;
        index.damaged.insert(slot);
    } else {
        index.slots[slot] = slot_kind::live;
        index.keys[slot] = key_of(record);
        index.live_by_key[index.keys[slot]].insert(slot);
    }
}

index_state rebuild(int handle, const platform::file_identity& identity) {
    index = record_index{};
    // A short last record takes the rest of its bytes from the one before it,
    // as a scan's buffer does; such a file is always scanned.
    if (identity.size % record_length != 0) return index_state::unusable;
    static record_reader reader;
    static crc_record record;
    start_reading(reader, handle);
    std::int32_t slot = 0;
    for (;;) {
        const long got = next_record(reader, record.data());
        if (got < 0) {
            index = record_index{};
            return index_state::read_failed;
        }
        if (got == 0) break;
        add_slot(slot++, record.data());
    }
    index.identity = identity;
    index.valid = true;
    return index_state::ready;
}

}  // namespace

index_state prepare_index(int handle) {
    if (!record_index_enabled) return index_state::unusable;
    platform::file_identity identity;
    if (platform::dos_file_identity(handle, identity) != 0) return index_state::unusable;
    if (index.valid && index.identity == identity) return index_state::ready;
    return rebuild(handle, identity);
}

bool index_is_current(int handle) {
    platform::file_identity identity;
    return record_index_enabled && index.valid &&
           platform::dos_file_identity(handle, identity) == 0 && index.identity == identity;
}

index_answer index_find(const char* key) {
    const auto count = static_cast<std::int32_t>(index.slots.size());
    const std::int32_t last = count - 1;
    std::int32_t found = -1;
    auto it = index.live_by_key.find(std::string(key, name_span.length));
    if (it != index.live_by_key.end() && !it->second.empty()) found = *it->second.begin();
    const std::int32_t damaged = index.damaged.empty() ? -1 : *index.damaged.begin();
    if (damaged >= 0 && (found < 0 || damaged < found)) return {-2, damaged * record_length, last};
    if (found >= 0) return {0, found * record_length, last};
    return {-1, count * record_length, last};
}

std::int32_t index_first_free() {
    const std::int32_t slot = index.free_slots.empty()
                                  ? static_cast<std::int32_t>(index.slots.size())
                                  : *index.free_slots.begin();
    return slot * record_length;
}

void index_note_write(int handle, std::int32_t offset, const char* record) {
    if (!index.valid) return;
    platform::file_identity identity;
    if (offset % record_length != 0 || platform::dos_mark_modified(handle) != 0 ||
        platform::dos_file_identity(handle, identity) != 0) {
        forget_index();
        return;
    }
    const std::int32_t slot = offset / record_length;
    if (slot > static_cast<std::int32_t>(index.slots.size())) {
        forget_index();  // a gap: the file is read again next time
        return;
    }
    if (slot < static_cast<std::int32_t>(index.slots.size())) remove_slot(slot);
    add_slot(slot, record);
    index.identity = identity;
}

void forget_index() {
    index = record_index{};
}

}  // namespace crcfile
