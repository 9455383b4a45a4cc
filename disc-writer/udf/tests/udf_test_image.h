// Images for the UDF tests: sectors put into and read from an image file directly (around the
// medium under test), and integrity descriptors as the builder makes them.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/volume_descriptors.h"
#include "tools/testing/testing.h"

namespace udf_test {

typedef std::vector<unsigned char> Sector;

inline std::string image_path(const char* name) { return quarn::testing::home() + "/" + name; }

// Makes the file `sectors` long (sparse) when it is shorter.
inline void make_image(const std::string& path, unsigned sectors) {
  { std::ofstream create(path, std::ios::binary | std::ios::app); }
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(sectors) * 2048 - 1);
  f.put(0);
}

inline void put(const std::string& path, unsigned lba, const Sector& data, unsigned offset = 0) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(lba) * 2048 + offset);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Sector get(const std::string& path, unsigned lba, unsigned length = 2048, unsigned offset = 0) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(lba) * 2048 + offset);
  Sector s(length, 0);
  f.read(reinterpret_cast<char*>(s.data()), length);
  return s;
}

struct Lvid {
  unsigned type = 0;  // 0 open, 1 close
  unsigned long long uniqueId = 16;
  std::vector<unsigned> freeBlocks = {1000};
  std::vector<unsigned> sizes = {2000};
  unsigned files = 0, dirs = 1;
  unsigned short rev = 0x0201;
};

inline Sector lvid_sector(const Lvid& l, unsigned lba) {
  Sector s(2048, 0);
  const udf_timestamp t = udfts_nowtime();
  udf_set_logical_volume_int_desc(*reinterpret_cast<udf_logical_volume_integrity_descriptor*>(s.data()), 1, l.type, t,
                                  l.uniqueId, static_cast<unsigned>(l.freeBlocks.size()), l.freeBlocks.data(),
                                  l.sizes.data(), l.files, l.dirs, lba, l.rev);
  return s;
}

inline RawExtent extent_at(unsigned lba, unsigned sectors) {
  RawExtent e;
  e.m_uLocation = lba;
  e.m_uLength = sectors * 2048;
  return e;
}

}  // namespace udf_test
