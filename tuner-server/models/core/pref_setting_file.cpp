#include "tuner-server/models/core/pref_setting_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/pref_items.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

// Lines are read 511 characters at a time; the rest of a longer line is a line of its own.
constexpr int kLineBuffer = 512;

// Cuts at each run of `sep`, keeping the non-empty pieces.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == sep) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != sep) ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const PrefItem* find(const PrefItem* table, int count, const std::string& name) {
    for (int i = 0; i < count; ++i)
        if (table[i].file_name && name == table[i].file_name) return &table[i];
    return nullptr;
}

bool is_group(const PrefItem* table, int count, const std::string& prefix) {
    const std::string dotted = prefix + ".";
    for (int i = 0; i < count; ++i)
        if (table[i].file_name && std::strncmp(table[i].file_name, dotted.c_str(), dotted.size()) == 0)
            return true;
    return false;
}

// The offset named by the parts, or -1.
int64_t resolve(const std::vector<std::string>& parts) {
    const PrefItem* table = kPrefItems;
    int count = kPrefItemCount;
    uint32_t base = 0;
    std::string key = parts[0];
    size_t next = 1;
    auto record = [&](const char* name, const PrefItem* t, int n, uint32_t first, uint32_t size,
                      int records) {
        if (key.rfind(name, 0) != 0) return false;
        const int index = get_index(key.c_str());
        if (index < 0 || index >= records) {
            table = nullptr;
            return true;
        }
        table = t;
        count = n;
        base = first + size * uint32_t(index);
        if (next >= parts.size()) {
            table = nullptr;
            return true;
        }
        key = parts[next++];
        return true;
    };
    if (!record("dispModeData[", kPrefDispModeItems, kPrefDispModeItemCount, kPrefDispModeBase,
                kPrefDispModeSize, kPrefDispModeCount))
        record("view_book_info[", kPrefViewBookItems, kPrefViewBookItemCount, kPrefViewBookBase,
               kPrefViewBookSize, kPrefViewBookCount);
    if (table == nullptr) return -1;
    for (;;) {
        if (const PrefItem* item = find(table, count, key)) return int64_t(base) + item->offset;
        if (!is_group(table, count, key) || next >= parts.size()) return -1;
        key += "." + parts[next++];
    }
}

// A value piece: true with the number when it begins with one.
bool read_number(const std::string& piece, uint64_t* out) {
    const char* p = piece.c_str();
    int base = 10;
    if (p[0] == '0' && p[1] == 'x') {
        p += 2;
        base = 16;
    }
    uint64_t v = 0;
    bool any = false;
    for (; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        v = v * uint64_t(base) + uint64_t(d);  // only the low eight bits are kept
        any = true;
    }
    *out = v;
    return any;
}

}  // namespace

int get_index(const char* name) {
    if (!name) return -1;
    const char* open = std::strchr(name, '[');
    if (!open || std::strchr(open + 1, '[')) return -1;
    const char* p = open + 1;
    if (*p < '0' || *p > '9') return -1;
    long n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        if (n > 1000000) return -1;
        ++p;
    }
    return *p == ']' ? int(n) : -1;
}

int Model_Pref_ReflectSetting(uint8_t* block, const char* line) {
    if (!block || !line) return kPrefReflectRefused;
    std::string text;
    for (const char* p = line; *p; ++p)
        if (!is_blank(*p)) text.push_back(*p);
    if (text.empty() || text.rfind("//", 0) == 0) return kPrefReflectSkipped;
    const std::vector<std::string> sides = split(text, '=');
    if (sides.size() != 2) return kPrefReflectRefused;
    const std::vector<std::string> parts = split(sides[0], '.');
    if (parts.empty()) return kPrefReflectRefused;
    const int64_t offset = resolve(parts);
    if (offset < 0) return kPrefReflectRefused;
    std::vector<uint8_t> bytes;
    for (const std::string& piece : split(sides[1], ',')) {
        uint64_t v;
        if (read_number(piece, &v)) bytes.push_back(uint8_t(v & 0xFF));
    }
    if (bytes.empty() || uint64_t(offset) + bytes.size() > kPrefBlockSize) return kPrefReflectRefused;
    std::memcpy(block + offset, bytes.data(), bytes.size());
    return kPrefReflectApplied;
}

int Model_Pref_LoadSettingFile(uint8_t* block, const char* path) {
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) {
        pmo_printf("can't open `%s'\n", path ? path : "");
        return -1;
    }
    char buf[kLineBuffer];
    int number = 0, refused = 0;
    while (std::fgets(buf, sizeof buf, f)) {
        ++number;
        if (Model_Pref_ReflectSetting(block, buf) != kPrefReflectRefused) continue;
        ++refused;
        std::string shown(buf);
        while (!shown.empty() && is_blank(shown.back())) shown.pop_back();
        const bool cut = shown.size() >= 21;
        if (cut) shown.resize(20);
        pmo_printf("failed in %dth line (%s%s)\n", number, shown.c_str(), cut ? "..." : "");
    }
    std::fclose(f);
    return refused;
}
