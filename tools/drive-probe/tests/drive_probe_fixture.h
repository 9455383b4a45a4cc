// drive-probe as a user runs it, on QUARN_SIM_DRIVES=dvd-r:A,bd-re:B with
// QUARN_SIM_DRIVES_ONLY=1: each command a process of its own, the discs kept in A and B.
#pragma once

#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/value.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace drive_probe_test {

using quarn::Dictionary;

// Runs the built drive-probe through the shell against two simulated drives and turns its output
// into dictionaries for the tests to check. SetUp points the environment at images under home_,
// probe() runs a command there, and one() expects exactly one line from it. What lasts between
// runs is in files under home_: the images, the data from write_file, the lines appended by
// control() and the collected error output. A derived fixture that overrides SetUp or TearDown has
// to call these too, as the variables belong to the whole test process.
class DriveProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = quarn::testing::home();
    setenv("QUARN_SIM_DRIVES", ("dvd-r:" + home_ + "/A,bd-re:" + home_ + "/B").c_str(), 1);
    setenv("QUARN_SIM_DRIVES_ONLY", "1", 1);
  }
  void TearDown() override {
    unsetenv("QUARN_SIM_DRIVES");
    unsetenv("QUARN_SIM_DRIVES_ONLY");
  }
  // The JSON lines of one run; *status its exit status.
  std::vector<Dictionary> probe(const std::string& args, int* status = nullptr) {
    int s = -1;
    const std::string out = quarn::testing::command_output(
        "cd '" + home_ + "' && '" + quarn::testing::bin_dir() + "/drive-probe' " + args + " 2>>probe.err", &s);
    // Without a status pointer the run must exit with 0; a test that expects a failure passes one
    // and checks it itself.
    if (status) *status = s;
    else EXPECT_EQ(s, 0) << args << "\n" << out << quarn::testing::read_text(home_ + "/probe.err");
    return quarn::testing::json_lines(out);
  }
  Dictionary one(const std::string& args, int* status = nullptr) {
    const std::vector<Dictionary> lines = probe(args, status);
    EXPECT_EQ(lines.size(), 1u) << args;
    return lines.empty() ? Dictionary{} : lines.back();
  }
  static int64_t num(const Dictionary& d, const char* key) {
    const auto it = d.find(key);
    // A missing key gives -1, so a comparison fails instead of throwing.
    return it == d.end() ? -1 : it->second.to_integer();
  }
  std::string write_file(const char* name, size_t sectors, uint8_t seed) {
    std::string data(sectors * 2048, '\0');
    // The last term changes the pattern every two sectors: with seed 9, byte 0 is 9 and byte 4096
    // is 10, so misplaced blocks show up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(seed + i * 31 + i / 4096);
    std::ofstream(home_ + "/" + name, std::ios::binary) << data;
    return data;
  }
  std::string image_bytes(const char* image, uint64_t offset, size_t length) {
    std::ifstream in(home_ + "/" + image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string s(length, '\0');
    in.read(s.data(), static_cast<std::streamsize>(length));
    return s;
  }
  void control(const char* image, const std::string& line) {
    std::ofstream(home_ + "/" + image + ".ctl", std::ios::app) << line << "\n";
  }
  static void expect_failure(const Dictionary& d, int key, int asc, int ascq) {
    EXPECT_EQ(d.at("ok").to_bool(), false);
    EXPECT_EQ(num(d, "sense_key"), key);
    EXPECT_EQ(num(d, "asc"), asc);
    EXPECT_EQ(num(d, "ascq"), ascq);
  }
  std::string home_;
};

}  // namespace drive_probe_test
