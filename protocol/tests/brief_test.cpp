/*
 * Pins the JSON text of a Brief and proves that the text reads back to an equal value. A helper
 * builds one Brief with five kinds of section, and the single test compares it with literal text,
 * then reads it from both the table order and the sorted order.
 */
#include "protocol/brief.hpp"

#include <gtest/gtest.h>

#include "protocol/json.hpp"

namespace brelk::brief {
namespace {

// Sets the optional fields on one line and only the text on the other, so the expected text also
// shows an unset kind written as "item".
Brief full() {
  Line line;
  line.kind = LineKind::recap;
  line.text = "t";
  line.who = "w";
  line.quiet = "q";
  line.notes = {"n"};
  line.part = RecapPart::left;
  line.spec = "s";
  line.target = Target{Tab::agents, "a1"};
  Line bare;
  bare.text = "b";
  WhatItIsSection what{{{"x", "README.md", std::nullopt}}, {}};
  // The two counts differ on purpose: 2 is written as "more":2, while the 0 of the last section
  // leaves no key.
  return Brief{Band::days, 90000,
               {Section{what}, Section{NowSection{{Part{PartKind::flight, {bare}}}}},
                Section{LeftSection{{line}, 2}}, Section{SinceSection{{bare}}},
                Section{NextSection{{bare}, 0}}}};
}

TEST(BriefRecord, OmittedKeysAndBothOrders) {
  const Brief b = full();
  EXPECT_EQ(record::to_text(b),
            R"({"band":"days","away":90000,"sections":[)"
            R"({"section":"what-it-is","quotes":[{"text":"x","source":"README.md"}]},)"
            R"({"section":"now","parts":[{"kind":"flight","lines":[{"kind":"item","text":"b"}]}]},)"
            R"({"section":"left","lines":[{"kind":"recap","text":"t","who":"w","quiet":"q",)"
            R"("notes":["n"],"part":"left","spec":"s","target":{"tab":"agents","item":"a1"}}],)"
            R"("more":2},{"section":"since","lines":[{"kind":"item","text":"b"}]},)"
            R"({"section":"next","lines":[{"kind":"item","text":"b"}]}]})");
  EXPECT_EQ(json::dump(record::to_value(Brief{Band::fresh, std::nullopt, {}})),
            R"({"band":"fresh","sections":[]})");
  EXPECT_EQ(record::from_text<Brief>(record::to_text(b)), b);
  // Sorting puts "lines" before "section", so the reader has to find the tag wherever it stands in
  // the object.
  EXPECT_EQ(record::from_text<Brief>(record::to_sorted_text(b)), b);
  // One section with an unknown tag makes the whole Brief fail to read.
  EXPECT_FALSE(record::from_text<Brief>(R"({"band":"days","sections":[{"section":"later"}]})"));
}

}  // namespace
}  // namespace brelk::brief
