// The roots of specs outside every project folder, by format, with paths too short for one.
#include <gtest/gtest.h>

#include "daemon/specs/hub/spec_hub.hpp"

namespace brelk::daemon::specs_hub {
namespace {

TEST(RootOfLink, ByFormat) {
  struct Case {
    std::string format;
    std::string path;
    std::optional<OutsideRoot> root;
  };
  for (const auto& c : std::vector<Case>{
           {"openspec", "/home/u/store/openspec/changes/add-x", OutsideRoot{"/home/u/store", "/home/u/store/openspec/changes", true}},
           {"openspec", "/home/u/store/openspec/changes/add-x/", OutsideRoot{"/home/u/store", "/home/u/store/openspec/changes", true}},
           {"something", "/s/openspec/changes/y", OutsideRoot{"/s", "/s/openspec/changes", true}},
           {"initiative", "/w/plans/openspec-initiative/changes/i", OutsideRoot{"/w/plans", "/w/plans/openspec-initiative/changes", true}},
           {"plain", "/notes/plan/tasks.md", OutsideRoot{"/notes", "/notes/plan", false}},
           {"plain", "/tasks.md", OutsideRoot{"/", "/", false}},
           {"openspec", "/changes/x", std::nullopt},
           {"openspec", "relative/openspec/changes/x", std::nullopt},
           {"plain", "/", std::nullopt},
       }) {
    store::SpecLink link;
    link.format = c.format;
    link.path = c.path;
    EXPECT_EQ(root_of_link(link), c.root) << c.format << " " << c.path;
  }
}

}  // namespace
}  // namespace brelk::daemon::specs_hub
