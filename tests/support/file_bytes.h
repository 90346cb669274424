#pragma once
// Whole-file reads and writes for setting up and checking files in tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace brenk::testing {

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The file's bytes; empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace brenk::testing
