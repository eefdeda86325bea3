#include "platform/json/relayout.hpp"

#include <string>

#include <gtest/gtest.h>

#include "platform/json/tree.hpp"

namespace {

using qm::json::Value;

// Either layout made from the other is the one dump() writes, at any depth; strings that hold what
// looks like layout are left as they are.
TEST(Relayout, EachLayoutFromTheOtherIsWhatDumpWrites) {
  const char* texts[] = {
      "null",
      "[]",
      "{}",
      R"("a \"quoted\" {text}, [with]: layout\n \\ caf\u00e9")",
      R"([1,-2.5,true,false,null,"x",[],{},[[]],[{}]])",
      R"({"job_id":"j 1","label":null,"payload":{"options":{"a":[1,{"b":"}"}],"c":{}},"url":"u"},"n":1e30})",
      R"([{"k":"\\"},{"k":"\\\""},{"k":"[{,:}]"}])",
  };
  for (const char* text : texts) {
    const Value value = qm::json::parse(text).value();
    std::string compact;
    qm::json::append_compact(compact, qm::json::dump(value, qm::json::Style::Pretty));
    EXPECT_EQ(compact, qm::json::dump(value)) << text;
    for (std::size_t level = 0; level < 3; ++level) {
      std::string pretty = "prefix";
      qm::json::append_pretty(pretty, qm::json::dump(value), level);
      EXPECT_EQ(pretty, "prefix" + qm::json::dump_nested(value, level)) << text << " at level " << level;
    }
  }
}

}  // namespace
