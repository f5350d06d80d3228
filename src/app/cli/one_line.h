// Messages as atualiza-cli prints them: one line each, whatever line breaks they carry.
#pragma once

#include <string>
#include <utility>

namespace atualiza::cli {

// `text` with every line break (CR, LF) turned into a space.
inline std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The same without the spaces it then ends with: a server's reply would otherwise keep its
// closing CR LF as trailing blanks.
inline std::string OneLineTrimmed(std::string text) {
  text = OneLine(std::move(text));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace atualiza::cli
