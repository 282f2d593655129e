// Trimming text at both ends: the two sets of characters that are trimmed.
#include "platform/vcl/StrUtils.h"

namespace vcl {

namespace {

template <class Trimmed>
std::string TrimEnds(const std::string& S, Trimmed trimmed) {
  size_t first = 0;
  size_t last = S.size();
  while (first < last && trimmed(static_cast<unsigned char>(S[first]))) ++first;
  while (last > first && trimmed(static_cast<unsigned char>(S[last - 1]))) --last;
  return S.substr(first, last - first);
}

}  // namespace

std::string Trim(const std::string& S) {
  return TrimEnds(S, [](unsigned char c) { return c <= 32; });
}

std::string TrimBlanks(const std::string& S) {
  return TrimEnds(S, [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace vcl
