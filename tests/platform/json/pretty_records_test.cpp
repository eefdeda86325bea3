/*
 * Tests compact_pretty_records, a fast way to turn a pretty-printed list of records into compact
 * text. It takes the text only when the text matches a record declaration exactly, and otherwise
 * leaves the output alone and returns false. Several record types share the same members but are
 * declared differently, each through its own describe overload. Each case text is tried against
 * every declaration. Where the fast way accepts, its bytes must equal those of the slow way, which
 * parses, reads each record, converts it back with to_ordered and dumps it.
 */
#include "platform/json/pretty_records.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace probe {

using namespace qm;

// One record's members, declared in several ways: as a store has it, with its keys reordered, with a key
// added, without further keys, with a number, and with a key written under another name.
struct Entry {
  std::string id;
  std::optional<std::string> label;
  json::Value data;
  std::optional<bool> done;
  std::string owner;
  std::int64_t count = 0;
  json::FurtherKeys further;
};

// Each struct is a separate type only so that it gets its own describe overload, chosen by its
// Tag.
struct Stored : Entry {};
struct Reordered : Entry {};
struct Added : Entry {};
struct Closed : Entry {};
struct Counted : Entry {};
struct Renamed : Entry {};

template <class T>
json::Record<T> entry(std::string name) {
  return json::Record<T>(std::move(name))
      .required("id", &Entry::id)
      .nullable("label", &Entry::label)
      .required("data", &Entry::data)
      .optional("done", &Entry::done);
}

const json::Record<Stored>& describe(json::Tag<Stored>) {
  // Each describe keeps its declaration in a function-local static, so it is built once and the
  // returned reference stays valid.
  static const json::Record<Stored> r = entry<Stored>("Stored").further(&Entry::further);
  return r;
}
const json::Record<Reordered>& describe(json::Tag<Reordered>) {
  // Declares the same keys, but with label before id, so a text in the stored order does not match
  // it.
  static const json::Record<Reordered> r = json::Record<Reordered>("Reordered")
                                               .nullable("label", &Entry::label)
                                               .required("id", &Entry::id)
                                               .required("data", &Entry::data)
                                               .optional("done", &Entry::done)
                                               .further(&Entry::further);
  return r;
}
const json::Record<Added>& describe(json::Tag<Added>) {
  static const json::Record<Added> r = entry<Added>("Added").required("owner", &Entry::owner).further(&Entry::further);
  return r;
}
const json::Record<Closed>& describe(json::Tag<Closed>) {
  // Has no further(...), so a record with any key beyond the four is not taken.
  static const json::Record<Closed> r = entry<Closed>("Closed");
  return r;
}
const json::Record<Counted>& describe(json::Tag<Counted>) {
  static const json::Record<Counted> r =
      entry<Counted>("Counted").required("count", &Entry::count).further(&Entry::further);
  return r;
}
const json::Record<Renamed>& describe(json::Tag<Renamed>) {
  static const json::Record<Renamed> r = entry<Renamed>("Renamed").written_as("finished").further(&Entry::further);
  return r;
}

}  // namespace probe

using namespace qm;

// The writer's pretty text of a list given compactly, its keys in the order given.
std::string pretty(std::string_view compact) {
  // The pretty text keeps the keys in the order given, because parse_tree keeps text order.
  return json::dump(json::parse_tree(compact).value(), json::Style::Pretty);
}

// The list read as records and written again compactly, the slow way; none when it does not read.
template <class T>
std::optional<std::string> rewritten(std::string_view text) {
  auto tree = json::parse_tree(text);
  // The slow way gives nothing for anything other than an array, and for any element that does not
  // read as the record.
  if (!tree || !tree->is_array()) return std::nullopt;
  json::OrderedValue list = json::OrderedValue::array();
  for (const auto& item : tree->items) {
    auto record = json::read_record<T>(item);
    if (!record) return std::nullopt;
    list.push_back(describe(json::Tag<T>{}).to_ordered(*record));
  }
  return json::dump(list);
}

// Which records take a text the fast way; where one does, the slow way gives the same bytes.
struct Taken {
  bool stored, reordered, added, closed;
};

template <class T>
void agree(const std::string& text, bool taken, const std::string& name) {
  // The "kept:" prefix shows that the fast way appends to the output, and that it leaves the
  // output untouched when it refuses.
  std::string compact = "kept:";
  const bool fast = json::compact_pretty_records(text, describe(json::Tag<T>{}), compact);
  EXPECT_EQ(fast, taken) << name << " read as " << describe(json::Tag<T>{}).name() << ":\n" << text;
  // When the fast way refuses, the slow way is not compared: the record may still read correctly,
  // as when an optional key is missing.
  if (!fast) {
    EXPECT_EQ(compact, "kept:") << name;
    return;
  }
  const auto slow = rewritten<T>(text);
  ASSERT_TRUE(slow) << name;
  EXPECT_EQ(compact, "kept:" + *slow) << name << " read as " << describe(json::Tag<T>{}).name();
}

TEST(PrettyRecordsTest, TheFastWayFollowsTheDeclarationAndGivesWhatTheSlowWayGives) {
  struct Case {
    const char* name;
    std::string text;
    Taken taken;
  };
  // Empty lists are taken by all four declarations. Extra keys are taken only by declarations with
  // further, and only when those keys are in byte order. The fast way refuses missing optional or
  // nullable keys, null where a value is required, values of the wrong kind, and compact input.
  const Case cases[] = {
      {"empty", "[]", {true, true, true, true}},
      {"in the stored order",
       pretty(R"([{"id":"a","label":null,"data":{"b":[1.5,"x"],"c":null},"done":true},)"
              R"({"id":"caf\u00e9 \"q\"","label":"L","data":null,"done":false}])"),
       {true, false, false, true}},
      {"further keys in byte order",
       pretty(R"([{"id":"a","label":null,"data":1,"done":true,"a":1,"z":[]}])"),
       {true, false, false, false}},
      {"further keys out of order",
       pretty(R"([{"id":"a","label":null,"data":1,"done":true,"z":1,"a":2}])"),
       {false, false, false, false}},
      {"in the reordered order",
       pretty(R"([{"label":"L","id":"a","data":[],"done":true}])"),
       {false, true, false, false}},
      {"with the added key",
       pretty(R"([{"id":"a","label":null,"data":{},"done":true,"owner":"me"}])"),
       {true, false, true, false}},
      {"an optional key missing", pretty(R"([{"id":"a","label":null,"data":{}}])"), {false, false, false, false}},
      {"a nullable key missing", pretty(R"([{"id":"a","data":{},"done":true}])"), {false, false, false, false}},
      {"an optional key null",
       pretty(R"([{"id":"a","label":null,"data":{},"done":null}])"),
       {false, false, false, false}},
      {"a required text null",
       pretty(R"([{"id":null,"label":null,"data":{},"done":true}])"),
       {false, false, false, false}},
      {"a text of another kind",
       pretty(R"([{"id":"a","label":5,"data":{},"done":true}])"),
       {false, false, false, false}},
      {"a boolean of another kind",
       pretty(R"([{"id":"a","label":null,"data":{},"done":"yes"}])"),
       {false, false, false, false}},
      {"an element that is not an object", pretty(R"([["a",null,{},true]])"), {false, false, false, false}},
      {"compact", R"([{"id":"a","label":null,"data":1,"done":true}])", {false, false, false, false}},
  };
  for (const auto& c : cases) {
    agree<probe::Stored>(c.text, c.taken.stored, c.name);
    agree<probe::Reordered>(c.text, c.taken.reordered, c.name);
    agree<probe::Added>(c.text, c.taken.added, c.name);
    agree<probe::Closed>(c.text, c.taken.closed, c.name);
    // Numbers may be written anew, and a renamed key is written under another name: never the fast way.
    agree<probe::Counted>(c.text, false, c.name);
    agree<probe::Renamed>(c.text, false, c.name);
  }
}

}  // namespace
