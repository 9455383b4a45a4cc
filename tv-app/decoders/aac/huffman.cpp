// Huffman decoding of the AAC noiseless coding. The codebooks are turned once per process into
// two-level lookup tables (a root of up to 10 bits, then one sub-table per longer prefix), so a
// codeword costs one or two table reads instead of a walk of the ordered codeword list.
#include <algorithm>
#include <mutex>
#include <vector>

#include "tv-app/decoders/aac/aac_decoder.h"

namespace qvx_aac_dec {
namespace {

constexpr int kRootBits = 10;
constexpr uint32_t kSubFlag = kHuffSubFlag;

struct Book {
  std::vector<uint32_t> table;  // leaf: (value << 8) | length; sub-table: flag | (offset << 5) | bits
  int root_bits = 0;
};

struct Books {
  Book book[12];
};

Books& books() {
  static Books b;
  return b;
}

void build(Book& bk, const uint32_t* entries, int count) {
  int maxlen = 0;
  for (int i = 0; i < count; ++i) maxlen = std::max<int>(maxlen, entries[i] & 31);
  int root = std::min(maxlen, kRootBits);
  bk.root_bits = root;
  bk.table.assign(size_t{1} << root, 0);
  // Longest code per root prefix, for the sub-table sizes.
  std::vector<int> sub_len(size_t{1} << root, 0);
  for (int i = 0; i < count; ++i) {
    uint32_t code = entries[i] >> 5;
    int len = entries[i] & 31;
    if (len > root) {
      uint32_t prefix = code >> (len - root);
      sub_len[prefix] = std::max(sub_len[prefix], len - root);
    }
  }
  for (uint32_t p = 0; p < (1u << root); ++p) {
    if (!sub_len[p]) continue;
    uint32_t offset = static_cast<uint32_t>(bk.table.size());
    bk.table.resize(bk.table.size() + (size_t{1} << sub_len[p]), 0);
    bk.table[p] = kSubFlag | (offset << 5) | static_cast<uint32_t>(sub_len[p]);
  }
  for (int i = 0; i < count; ++i) {
    uint32_t code = entries[i] >> 5;
    int len = entries[i] & 31;
    uint32_t leaf = (static_cast<uint32_t>(i) << 8) | static_cast<uint32_t>(len);
    if (len <= root) {
      uint32_t first = code << (root - len);
      for (uint32_t k = 0; k < (1u << (root - len)); ++k) bk.table[first + k] = leaf;
    } else {
      uint32_t prefix = code >> (len - root);
      uint32_t sub = bk.table[prefix];
      uint32_t offset = (sub & ~kSubFlag) >> 5;
      int bits = sub & 31;
      int rest = len - root;
      uint32_t low = code & ((1u << rest) - 1);
      uint32_t first = low << (bits - rest);
      for (uint32_t k = 0; k < (1u << (bits - rest)); ++k) bk.table[offset + first + k] = leaf;
    }
  }
}

void build_all() {
  Books& b = books();
  build(b.book[0], kHuffScalefactor, 121);
  build(b.book[1], kHuffSpectral1, 81);
  build(b.book[2], kHuffSpectral2, 81);
  build(b.book[3], kHuffSpectral3, 81);
  build(b.book[4], kHuffSpectral4, 81);
  build(b.book[5], kHuffSpectral5, 81);
  build(b.book[6], kHuffSpectral6, 81);
  build(b.book[7], kHuffSpectral7, 64);
  build(b.book[8], kHuffSpectral8, 64);
  build(b.book[9], kHuffSpectral9, 169);
  build(b.book[10], kHuffSpectral10, 169);
  build(b.book[11], kHuffSpectral11, 289);
}

std::once_flag g_books_once;

HuffLookup g_lookups[12];

void build_lookups() {
  build_all();
  for (int b = 0; b < 12; ++b) g_lookups[b] = HuffLookup{books().book[b].table.data(), books().book[b].root_bits,
                                                 static_cast<uint32_t>(books().book[b].table.size())};
}

}  // namespace

void huffbookinit() { std::call_once(g_books_once, build_lookups); }

const HuffLookup* huff_lookups() { return g_lookups; }

}  // namespace qvx_aac_dec
