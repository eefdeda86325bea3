/*
 * Tests a declarative JSON record description. Each describe overload builds a function-static
 * json::Record by chaining key declarations, and the library reads and writes through it. A record
 * is read from an object by key or from an array by position in declaration order. It is written
 * with keys in declaration order (to_ordered) or sorted (to_value). Error texts name the record
 * and then the key path. The probe namespace holds fixture types and their descriptions, and the
 * second namespace holds helpers and tests.
 */
#include "platform/json/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace probe {

using namespace qm;

// Its names come from the EnumNames below, in enum order.
enum class Mode { Fast, Slow };

// Each field is there to test the integer range its type allows. real takes any number.
struct Numbers {
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double real = 0;
};

struct Item {
  std::string name;
  std::optional<Numbers> numbers;
  std::optional<std::vector<std::string>> tags;
  // A defaulted key may be absent when reading and is always written.
  std::optional<std::string> note;  // nullable: written as null when absent
  Mode mode = Mode::Fast;           // defaulted
};

// free accepts a value of any kind. further keeps keys the record does not name, which is why Open
// cannot be read from an array.
struct Open {
  std::string id;
  std::optional<bool> flag;
  json::Value free;
  json::FurtherKeys further;
};

const json::EnumNames& describe(json::Tag<Mode>) {
  // Names pair with values by position: "fast" is Fast and "slow" is Slow. Reading also takes a
  // one-key object such as {"slow":null}.
  static const json::EnumNames names{"Mode", {"fast", "slow"}};
  return names;
}

const json::Record<Numbers>& describe(json::Tag<Numbers>) {
  // The array form takes these keys by position in this order, as the range test's five-element
  // arrays rely on.
  static const json::Record<Numbers> r = json::Record<Numbers>("Numbers")
                                             .required("u16", &Numbers::u16)
                                             .required("u32", &Numbers::u32)
                                             .required("u64", &Numbers::u64)
                                             .required("i64", &Numbers::i64)
                                             .required("real", &Numbers::real);
  return r;
}

const json::Record<Item>& describe(json::Tag<Item>) {
  // The order name, numbers, tags, note, mode fixes both the written key order and the five
  // positions of the array form.
  static const json::Record<Item> r = json::Record<Item>("Item")
                                          .required("name", &Item::name)
                                          .optional("numbers", &Item::numbers)
                                          .optional("tags", &Item::tags)
                                          .nullable("note", &Item::note)
                                          .defaulted("mode", &Item::mode);
  return r;
}

const json::Record<Open>& describe(json::Tag<Open>) {
  // further takes every key not named above.
  static const json::Record<Open> r = json::Record<Open>("Open")
                                          .required("id", &Open::id)
                                          .optional("flag", &Open::flag)
                                          .required("free", &Open::free)
                                          .further(&Open::further);
  return r;
}

// A base record whose keys a derived record takes around its own.
struct Page {
  std::string url;
  std::optional<std::string> agent;
  std::optional<bool> wait;
};

struct Shot : Page {
  std::optional<std::string> selector;
};

const json::Record<Page>& describe(json::Tag<Page>) {
  // marked attaches to the key just before it, so agent carries mark 4.
  static const json::Record<Page> r = json::Record<Page>("Page")
                                          .required("url", &Page::url)
                                          .optional("agent", &Page::agent)
                                          .marked(4)
                                          .optional("wait", &Page::wait);
  return r;
}

const json::Record<Shot>& describe(json::Tag<Shot>) {
  // Shot's keys run url, selector, wait, agent. Included keys go where the include stands, in the
  // order listed. An unknown name in the list throws std::logic_error.
  static const json::Record<Shot> r = json::Record<Shot>("Shot")
                                          .include(describe(json::Tag<Page>{}), {"url"})
                                          .optional("selector", &Shot::selector)
                                          .include(describe(json::Tag<Page>{}), {"wait", "agent"});
  return r;
}

// Read as the page writes it, sent as the service reads it: the Shot's keys with one of the record's own
// after "url", and "format" sent as "type".
struct Sent : Shot {
  std::optional<std::int64_t> extra;
  std::optional<std::string> format;
};

const json::Record<Sent>& describe(json::Tag<Sent>) {
  // Keys run url, extra, selector, wait, agent, format. The two marks on extra combine into 3.
  // include_rest adds Shot's keys not yet taken, in Shot's order. written_as renames format when
  // written, while reading still uses "format".
  static const json::Record<Sent> r = json::Record<Sent>("Sent")
                                          .include(describe(json::Tag<Shot>{}), {"url"})
                                          .optional("extra", &Sent::extra)
                                          .marked(1)
                                          .marked(2)
                                          .include_rest(describe(json::Tag<Shot>{}))
                                          .optional("format", &Sent::format)
                                          .written_as("type");
  return r;
}

// Codecs of a record's own: one naming its kind, one taking its member type's.
struct Letters {
  // Naming a kind makes the declaration show String instead of the member type's Number.
  static constexpr json::ValueKind kind = json::ValueKind::String;
  static json::Status read(const json::Tree& t, std::int64_t& out) {
    // The value read is the string's length, so "abc" reads as 3.
    out = static_cast<std::int64_t>(t.text.size());
    return {};
  }
  template <class J>
  static J write(std::int64_t v) {
    // Writes v as that many x characters, so 3 becomes "xxx".
    return J(std::string(static_cast<std::size_t>(v), 'x'));
  }
};
// With no kind named, the declaration falls back to the member type's kind.
struct Halved {
  static json::Status read(const json::Tree& t, std::int64_t& out) {
    // Reads half the stored integer and writes twice the value, so a stored 8 reads as 4 and is
    // written back as 8.
    out = t.integer / 2;
    return {};
  }
  template <class J>
  static J write(std::int64_t v) {
    return J(2 * v);
  }
};

struct Custom {
  std::int64_t letters = 0;
  std::int64_t halved = 0;
};

const json::Record<Custom>& describe(json::Tag<Custom>) {
  static const json::Record<Custom> r = json::Record<Custom>("Custom")
                                            .required<Letters>("letters", &Custom::letters)
                                            .defaulted<Halved>("halved", &Custom::halved);
  return r;
}

}  // namespace probe
}  // namespace

namespace {

using namespace qm;
using probe::Item;
using probe::Numbers;
using probe::Open;
using probe::Shot;

// A text that fails to parse records a failure and returns an empty Tree, so the read that follows
// can still report.
json::Tree tree(std::string_view text) {
  auto t = json::parse_tree(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : json::Tree{};
}

template <class T>
Expected<T, std::string> read(std::string_view text) {
  return json::read_record<T>(tree(text));
}

// describe is found by argument-dependent lookup, because Tag's argument type lives in probe.
template <class T>
std::string ordered(const T& v) {
  return json::dump(describe(json::Tag<T>{}).to_ordered(v));
}

// to_value gives a value whose dump sorts keys, unlike to_ordered's declaration order.
template <class T>
std::string sorted(const T& v) {
  return json::dump(describe(json::Tag<T>{}).to_value(v));
}

// The integer keys refuse fractions (even 1280.0), exponents, strings, null and anything out of
// range. real takes an integer and writes it back with ".0".
TEST(Record, IntegerKeysTakeOnlyIntegersInRange) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  };
  const Case cases[] = {
      {"u16", "65535", true},
      {"u16", "65536", false},
      {"u32", "0", true},
      {"u32", "4294967295", true},
      {"u32", "4294967296", false},
      {"u32", "-1", false},
      {"u32", "1280.0", false},
      {"u32", "1280.5", false},
      {"u32", "1e3", false},
      {"u32", "\"80\"", false},
      {"u32", "null", false},
      {"u64", "18446744073709551615", true},
      {"u64", "18446744073709551616", false},
      {"i64", "-9223372036854775808", true},
      {"i64", "9223372036854775807", true},
      {"i64", "9223372036854775808", false},
      {"real", "7", true},
      {"real", "-1.5e-7", true},
      {"real", "true", false},
  };
  for (const auto& c : cases) {
    // Every field except the one under test is set to 1, so any error can only come from that key.
    std::vector<std::string> pos = {"1", "1", "1", "1", "1"};
    const char* keys[] = {"u16", "u32", "u64", "i64", "real"};
    for (std::size_t i = 0; i < 5; ++i) {
      if (std::string(keys[i]) == c.key) pos[i] = c.value;
    }
    std::string array = "[" + pos[0] + "," + pos[1] + "," + pos[2] + "," + pos[3] + "," + pos[4] + "]";
    auto r = read<Numbers>(array);
    EXPECT_EQ(bool(r), c.ok) << c.key << " = " << c.value;
    if (!r) {
      EXPECT_NE(r.error().find("Numbers: key \"" + std::string(c.key) + "\""), std::string::npos) << r.error();
    }
  }
  auto r = read<Numbers>(R"({"u16":1,"u32":2,"u64":3,"i64":-4,"real":2})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->i64, -4);
  EXPECT_EQ(ordered(*r), R"({"u16":1,"u32":2,"u64":3,"i64":-4,"real":2.0})");
}

// Key matching is case sensitive, and a key may not repeat even if its first value was null. A
// nested record's own error follows the key it sits under.
TEST(Record, ObjectFormErrorsNameRecordAndKey) {
  struct Case {
    const char* doc;
    const char* error;
  };
  const Case cases[] = {
      {R"({})", R"(Item: missing key "name")"},
      {R"({"Name":"x"})", R"(Item: missing key "name")"},
      {R"({"name":null})", R"(Item: key "name": expected a string, found null)"},
      {R"({"name":"a","name":"a"})", R"(Item: repeated key "name")"},
      {R"({"name":"a","note":null,"note":"b"})", R"(Item: repeated key "note")"},
      {R"({"name":"a","numbers":{"u16":1}})", R"(Item: key "numbers": Numbers: missing key "u32")"},
      {R"({"name":"a","tags":["x",1]})", R"(Item: key "tags": element 1: expected a string, found 1)"},
      {R"({"name":"a","mode":null})", R"(Item: key "mode": Mode: expected a value name, found null)"},
      {R"({"name":"a","mode":"Fast"})", R"(Item: key "mode": Mode: unknown value "Fast", expected "fast" or "slow")"},
      {R"({"name":"a","mode":{"slow":1}})", R"(Item: key "mode": Mode: expected a value name, found an object)"},
      {R"("x")", R"(Item: expected an object or an array, found a string)"},
      {R"(null)", R"(Item: expected an object or an array, found null)"},
  };
  for (const auto& c : cases) {
    auto r = read<Item>(c.doc);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error(), c.error) << c.doc;
  }
}

TEST(Record, ReadsOptionalDefaultedAndUnknownKeys) {
  // Item has no further keys, so "extra" is skipped. A null optional reads as absent.
  auto r = read<Item>(R"({"name":"a","tags":null,"extra":[1,{"deep":true}],"mode":{"slow":null}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "a");
  EXPECT_FALSE(r->tags);
  EXPECT_EQ(r->mode, probe::Mode::Slow);
  // absent optional left out, absent nullable written as null, defaulted always written
  EXPECT_EQ(ordered(*r), R"({"name":"a","note":null,"mode":"slow"})");
  EXPECT_EQ(sorted(*r), R"({"mode":"slow","name":"a","note":null})");

  auto d = read<Item>(R"({"name":"b"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mode, probe::Mode::Fast);
}

TEST(Record, ArrayFormByPosition) {
  // A null at an optional position reads as absent.
  auto full = read<Item>(R"(["a",null,["t"],"n","slow"])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(ordered(*full), R"({"name":"a","tags":["t"],"note":"n","mode":"slow"})");
  // a trailing defaulted key may be left off; nothing else may
  auto short_default = read<Item>(R"(["a",null,null,null])");
  ASSERT_TRUE(short_default) << short_default.error();
  EXPECT_EQ(short_default->mode, probe::Mode::Fast);
  struct Case {
    const char* doc;
    const char* error;
  };
  // A wrong element count gives the expected count. An error at a position names both the key and
  // the element number.
  const Case cases[] = {
      {R"(["a",null,null])", "Item: expected an array of 5 elements, found 3"},
      {R"(["a",null,null,null,"fast",null])", "Item: expected an array of 5 elements, found 6"},
      {R"([1])", R"(Item: key "name" (element 0): expected a string, found 1)"},
  };
  for (const auto& c : cases) {
    auto r = read<Item>(c.doc);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Record, FurtherKeysAreKeptAndWrittenAfterNamedKeys) {
  // A repeated unnamed key keeps its later value. Further keys are written sorted, inside as well,
  // and after the named keys.
  auto r = read<Open>(R"({"zeta":1,"id":"x","alpha":{"b":1,"a":2},"free":null,"zeta":2,"flag":false})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->free.is_null());
  EXPECT_EQ(ordered(*r), R"({"id":"x","flag":false,"free":null,"alpha":{"a":2,"b":1},"zeta":2})");
  EXPECT_EQ(sorted(*r), R"({"alpha":{"a":2,"b":1},"flag":false,"free":null,"id":"x","zeta":2})");
  // a further key may not shadow a named one
  Open o = *r;
  o.further["id"] = "shadow";
  // A further key with a named key's name is dropped on writing.
  EXPECT_EQ(ordered(o), R"({"id":"x","flag":false,"free":null,"alpha":{"a":2,"b":1},"zeta":2})");

  auto array = read<Open>(R"(["x",null,1])");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error(), "Open: expected an object, found an array");
  auto missing_free = read<Open>(R"({"id":"x"})");
  ASSERT_FALSE(missing_free);
  EXPECT_EQ(missing_free.error(), R"(Open: missing key "free")");
}

TEST(Record, ReadsFromFreeValuesAndText) {
  const auto& d = describe(json::Tag<Item>{});
  // Read from a free value, a nested record may itself use the array form.
  auto from_value = d.read(json::Value::parse(R"({"name":"v","numbers":[1,2,3,-4,0.5]})"));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(from_value->numbers->i64, -4);
  // parse allows surrounding white space but refuses trailing text, as the next line shows.
  auto from_text = d.parse(" {\"name\":\"t\"} ");
  ASSERT_TRUE(from_text);
  EXPECT_EQ(from_text->name, "t");
  EXPECT_FALSE(d.parse(R"({"name":"t"} x)"));
  EXPECT_EQ(d.to_text(*from_text, json::Style::Pretty),
            "{\n  \"name\": \"t\",\n  \"note\": null,\n  \"mode\": \"fast\"\n}");
}

TEST(Record, IncludedBaseKeysStandWhereTheDerivedRecordPutsThem) {
  auto r = read<Shot>(R"({"agent":"A","wait":true,"selector":"#s","url":"u"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ordered(*r), R"({"url":"u","selector":"#s","wait":true,"agent":"A"})");
  // The array form follows Shot's own key order: url, selector, wait, agent.
  auto positional = read<Shot>(R"(["u",null,false,"A"])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(ordered(*positional), R"({"url":"u","wait":false,"agent":"A"})");
  // errors name the derived record
  EXPECT_EQ(read<Shot>(R"({"selector":"#s"})").error(), R"(Shot: missing key "url")");
  // Errors carry the derived record's name.
  EXPECT_EQ(read<Shot>(R"(["u",null,null])").error(), "Shot: expected an array of 4 elements, found 3");
  EXPECT_THROW(json::Record<Shot>("Shot").include(describe(json::Tag<probe::Page>{}), {"nothing"}), std::logic_error);
}

TEST(Record, TheRestOfABaseFollowsAndAKeyIsWrittenUnderItsOtherName) {
  auto r = read<probe::Sent>(R"({"agent":"A","extra":2,"selector":"#s","url":"u","format":"png","type":"x"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ordered(*r), R"({"url":"u","extra":2,"selector":"#s","agent":"A","type":"png"})");
  EXPECT_EQ(sorted(*r), R"({"agent":"A","extra":2,"selector":"#s","type":"png","url":"u"})");
  auto positional = read<probe::Sent>(R"(["u",null,null,true,null,"jpeg"])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(ordered(*positional), R"({"url":"u","wait":true,"type":"jpeg"})");
  // written_as on a record with no keys yet throws std::logic_error.
  EXPECT_THROW(json::Record<Shot>("Shot").written_as("x"), std::logic_error);
}

TEST(Record, ShowsItsDeclaration) {
  using json::Presence;
  using json::ValueKind;
  using Keys = std::vector<json::DeclaredKey>;
  // Each declared key gives its read name, written name, presence and kind. It can also give a
  // nested declaration and a mark, which default to null and 0.
  const auto& item = describe(json::Tag<Item>{});
  EXPECT_EQ(item.declaration(),
            (Keys{{"name", "name", Presence::Required, ValueKind::String},
                  {"numbers", "numbers", Presence::Optional, ValueKind::Object, json::nested_declaration<Numbers>()},
                  {"tags", "tags", Presence::Optional, ValueKind::Array},
                  {"note", "note", Presence::Nullable, ValueKind::String},
                  {"mode", "mode", Presence::Defaulted, ValueKind::String}}));
  EXPECT_FALSE(item.keeps_further_keys());
  const auto& open = describe(json::Tag<Open>{});
  EXPECT_EQ(open.declaration(), (Keys{{"id", "id", Presence::Required, ValueKind::String},
                                      {"flag", "flag", Presence::Optional, ValueKind::Boolean},
                                      {"free", "free", Presence::Required, ValueKind::Any}}));
  EXPECT_TRUE(open.keeps_further_keys());
  for (const auto& key : describe(json::Tag<Numbers>{}).declaration()) EXPECT_EQ(key.kind, ValueKind::Number);
  // A key holding a record, alone or as a list's elements, shows that record's keys.
  EXPECT_EQ(item.declaration()[1].nested(), describe(json::Tag<Numbers>{}).declaration());
  // A list of records shows the same nested declaration as one record. A list of strings shows
  // none.
  EXPECT_EQ(json::nested_declaration<std::vector<Numbers>>(), json::nested_declaration<Numbers>());
  EXPECT_EQ(json::nested_declaration<std::vector<std::string>>(), nullptr);
  // Included keys where the record puts them with their marks, a key written under its other name, and
  // marks added up.
  EXPECT_EQ(describe(json::Tag<probe::Sent>{}).declaration(),
            (Keys{{"url", "url", Presence::Required, ValueKind::String},
                  {"extra", "extra", Presence::Optional, ValueKind::Number, nullptr, 3},
                  {"selector", "selector", Presence::Optional, ValueKind::String},
                  {"wait", "wait", Presence::Optional, ValueKind::Boolean},
                  {"agent", "agent", Presence::Optional, ValueKind::String, nullptr, 4},
                  {"format", "type", Presence::Optional, ValueKind::String}}));
  // marked on a record with no keys yet throws std::logic_error.
  EXPECT_THROW(json::Record<probe::Shot>("Shot").marked(1), std::logic_error);
  // A codec of the record's own: its kind where it names one, else its member type's.
  EXPECT_EQ(describe(json::Tag<probe::Custom>{}).declaration(),
            (Keys{{"letters", "letters", Presence::Required, ValueKind::String},
                  {"halved", "halved", Presence::Defaulted, ValueKind::Number}}));
}

}  // namespace
