// Content for the engine's tests: text that deflates well (words of a small vocabulary) and noise
// that does not, each the same for the same seed.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace atualiza::engine_test {

inline std::string TextData(std::size_t size, unsigned seed) {
  static const char* words[] = {"atualiza ",   "pacote ",   "versao ", "arquivo ", "programa ",
                                "executavel ", "servidor ", "lista\n", "2.0.0.0 ", "zip "};
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) s += words[rng() % 10];
  s.resize(size);
  return s;
}

inline std::string RandomData(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace atualiza::engine_test
