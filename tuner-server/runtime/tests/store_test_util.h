// Helpers of the file-store tests: a fresh store below the test's QUARN_HOME, raw file
// access below the root and partition round trips.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace store_test {

using Bytes = std::vector<uint8_t>;

// The store root with its closing "/".
std::string root();
// Full path of a name below the root.
std::string at(const std::string &rel);

bool exists(const std::string &rel);
// File mode bits (0777 part), or -1.
int mode_of(const std::string &rel);
Bytes read_raw(const std::string &rel);
void write_raw(const std::string &rel, const Bytes &data);
// Names of the files in a folder below the root, sorted.
std::vector<std::string> list(const std::string &rel_dir);

Bytes bytes(const std::string &s);
uint32_t le32(const Bytes &b, size_t at);
// A layout A file of data, as a whole write makes it.
Bytes layout_a(const Bytes &data, uint32_t time);
// A layout B file of data, as a sequential write makes it.
Bytes layout_b(const Bytes &data, uint32_t time);

// Whole write of a partition through the partition API; the API's result.
int32_t write_part(uint32_t par, const Bytes &data);
// Whole read: getInfo for the size, then the read. Sets *result to the read's result.
Bytes read_part(uint32_t par, int32_t *result = nullptr);

// Every test starts with an unset root (the platform's store root), a console on standard
// output and no hook; Start() runs the store's start-up.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void Start();
};

}  // namespace store_test
