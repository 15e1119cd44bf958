// brief-probe: reads a facts record as JSON on standard input and writes its brief as JSON on
// standard output (one line). A record that does not read is said on standard error, exit 1.
// A test program: the brief tests run whole briefs through it.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "daemon/brief/brief.hpp"
#include "daemon/brief/input.hpp"
#include "protocol/record.hpp"

int main() {
  using namespace brelk;
  const std::string text{std::istreambuf_iterator<char>(std::cin), {}};
  const auto in = record::from_text<brief::input::Input>(text);
  if (!in) {
    std::cerr << "brief-probe: the facts do not read: " << in.error().message << '\n';
    return 1;
  }
  std::cout << record::to_text(brief::brief(*in)) << '\n';
  return std::cout.good() ? 0 : 1;
}
