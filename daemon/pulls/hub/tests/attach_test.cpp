// Which checkout holds an agent's working folder, for the attach tool's last choice.
#include "daemon/pulls/hub/attach.hpp"

#include <gtest/gtest.h>

namespace brelk::daemon::pulls_hub {
namespace {

TEST(InsideFolder, ThePathIsTheFolderOrBelowItByBytes) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  // "/w/application" starts with the bytes of "/w/app" but goes on without a "/", so it is
  // outside. Slashes at the end of the folder do not count, case does, and the root holds itself
  // and what lies below it.
  for (const Case& c : {Case{"/w/app", "/w/app", true}, Case{"/w/app/sub", "/w/app", true},
                        Case{"/w/app/sub", "/w/app//", true}, Case{"/w/application", "/w/app", false},
                        Case{"/w/ap", "/w/app", false}, Case{"/w/app", "/w/app/sub", false},
                        Case{"/w/App/sub", "/w/app", false}, Case{"/", "/", true}, Case{"/x", "/", true}}) {
    EXPECT_EQ(inside_folder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  }
}

TEST(DeepestHolding, TheLongestHolderWinsAndTheLaterOneAtEqualLength) {
  const std::vector<std::string> checkouts = {"/w/app", "/w/app/sub", "/w/other"};
  EXPECT_EQ(deepest_holding("/w/app/sub/x", checkouts), std::optional<std::size_t>(1));
  EXPECT_EQ(deepest_holding("/w/app/lib", checkouts), std::optional<std::size_t>(0));
  EXPECT_EQ(deepest_holding("/w/application", checkouts), std::nullopt);
  // "/w/app/" is one byte longer, yet the second entry wins: the slash at the end adds no length,
  // so the two tie and the later one is taken.
  EXPECT_EQ(deepest_holding("/w/app/x", {"/w/app/", "/w/app"}), std::optional<std::size_t>(1));
}

}  // namespace
}  // namespace brelk::daemon::pulls_hub
