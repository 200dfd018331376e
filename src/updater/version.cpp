/*
 * Compares semantic versions by precedence. compare_versions() orders major, minor and patch as
 * numbers, then the pre-release, which it splits at dots with identifiers() and compares piece by
 * piece with compare_identifier().
 */
#include "updater/version.h"

#include <string_view>
#include <vector>

namespace velmoa::updater {
namespace {

std::vector<std::string_view> identifiers(std::string_view pre) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = pre.find('.', start);
    // Empty pieces are kept: "a..b" gives "a", "", "b", and an empty string gives one empty piece.
    out.push_back(pre.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool numeric(std::string_view id) {
  // An empty identifier is not numeric, so it compares as text.
  if (id.empty()) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

int compare_identifier(std::string_view a, std::string_view b) {
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    // Compare by value without overflow: strip leading zeros, then length, then digits.
    auto strip = [](std::string_view s) {
      while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
      return s;
    };
    a = strip(a);
    b = strip(b);
    // With zeros stripped a longer digit run is the larger number: "007" against "10" compares "7"
    // with "10", giving -1.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  // A numeric identifier ranks below an alphanumeric one.
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

int compare_versions(const host::SemVer& a, const host::SemVer& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // false sorts before true, so the side with a pre-release (empty() false) ranks lower; both
  // empty gives 0.
  if (a.pre.empty() || b.pre.empty()) return three_way(a.pre.empty(), b.pre.empty());
  auto ia = identifiers(a.pre), ib = identifiers(b.pre);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i)
    if (int c = compare_identifier(ia[i], ib[i])) return c;
  // All shared pieces equal: more pieces ranks higher, so "alpha" < "alpha.1".
  return three_way(ia.size(), ib.size());
}

}  // namespace velmoa::updater
