// The streaming list reader reads and fails exactly as the value reader over a parsed
// text does, member order, duplicates and faults included.
#include "engine/location_list_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/json_forms.h"
#include "engine/json_text.h"

namespace kestrune::engine {
namespace {

// The value reader's answer for a whole text, as the streaming reader words it.
std::expected<std::vector<CacheLocation>, LocationListFault> by_value(std::string_view text) {
  auto parsed = parse_json_value(text);
  if (!parsed)
    return std::unexpected(LocationListFault{LocationListFault::Kind::Syntax, parsed.error()});
  if (!parsed->is_object() || !parsed->contains("locations")) {
    return std::unexpected(LocationListFault{LocationListFault::Kind::NoList, {}});
  }
  auto locations = read_locations((*parsed)["locations"]);
  if (!locations) {
    return std::unexpected(LocationListFault{LocationListFault::Kind::BadList, locations.error()});
  }
  return std::move(*locations);
}

TEST(LocationListReader, AgreesWithTheValueReader) {
  const std::string base =
      R"("path":"/p","name":"n","risk":"LOW","description":"d","category":"c")";
  const std::string arr =
      R"("/p","n","LOW","d",1,true,null,false,false,null,false,null,null,null,"c",null,null)";
  const std::vector<std::string> lists = {
      "[]",
      "[{" + base + "}]",
      "[{" + base +
          R"(,"size":5,"exists":true,"platforms":["a","b"],"indicators":[],"pattern":null}])",
      // A key given twice counts with its last value, either way round.
      "[{" + base + R"(,"size":"x","size":7}])",
      "[{" + base + R"(,"size":7,"size":"x"}])",
      "[{" + base + R"(,"platforms":["a"],"platforms":null}])",
      // Faults are met in key order, not in text order.
      "[{" + base + R"(,"size":"x","name":5}])",
      "[{" + base + R"(,"size":[1,[2]],"exists":{"a":[]}}])",
      R"([{"path":"/p","risk":"LOW"}])",
      R"([{"path":"/p","name":"n","risk":"LOW","description":"d"}])",
      // Unknown keys are skipped whatever they hold.
      "[{" + base + R"(,"x":[[[{"y":[1,2,{"z":null}]}]]],"w":{"path":5}}])",
      // Lists of texts.
      "[{" + base + R"(,"platforms":["a",5,"b"]}])",
      "[{" + base + R"(,"indicators":["a",["b"],{}]}])",
      "[{" + base + R"(,"platforms":{}}])",
      "[{" + base + R"(,"platforms":"a"}])",
      // The map form of a risk.
      R"([{"path":"/p","name":"n","risk":{"HIGH":null},"description":"d","category":"c"}])",
      R"([{"path":"/p","name":"n","risk":{"HIGH":1,"HIGH":null},"description":"d","category":"c"}])",
      R"([{"path":"/p","name":"n","risk":{"HIGH":null,"HIGH":[1]},"description":"d","category":"c"}])",
      R"([{"path":"/p","name":"n","risk":{"HIGH":null,"LOW":null},"description":"d","category":"c"}])",
      R"([{"path":"/p","name":"n","risk":{},"description":"d","category":"c"}])",
      R"([{"path":"/p","name":"n","risk":{"SOME":null},"description":"d","category":"c"}])",
      R"([{"path":"/p","name":"n","risk":["LOW"],"description":"d","category":"c"}])",
      R"([{"path":"/p","name":"n","risk":"low","description":"d","category":"c"}])",
      // The array form: whole, with defaults left out, short, long, faulty.
      "[[" + arr + "]]",
      R"([["/p","n","LOW","d"]])",
      R"([["/p","n","LOW","d",1,true,["x"]]])",
      "[[" + arr + R"(,1,[2]]])",
      R"([["/p",5,"LOW"]])",
      R"([["/p","n",{"LOW":null},"d",1,true,["a",{}]]])",
      // The list and its elements.
      "{}",
      R"("x")",
      "5",
      "[1]",
      "[{" + base + "},null,{\"path\":1}]",
      "[{\"path\":1},{" + base + "}]",
  };
  for (const std::string& list : lists) {
    for (const std::string& text :
         {"{\"locations\":" + list + "}", "{\"a\":[1,{}],\"locations\":" + list + ",\"b\":{}}"}) {
      const auto streamed = read_location_list_member(text, "locations");
      const auto expected = by_value(text);
      ASSERT_EQ(streamed.has_value(), expected.has_value()) << text;
      if (streamed) {
        EXPECT_EQ(*streamed, *expected) << text;
      } else {
        EXPECT_EQ(streamed.error().kind, expected.error().kind) << text;
        EXPECT_EQ(streamed.error().text, expected.error().text) << text;
      }
    }
  }
}

TEST(LocationListReader, DocumentFaultsComeFirst) {
  const std::vector<std::string> texts = {
      "",                                 // no value
      R"({"locations":[{"path":1}]} x)",  // a list fault, then text after the value
      R"({"locations":[{"path":1}],)",
      "[]",
      R"("x")",
      R"({"other":[]})",
      // The last of two lists counts.
      R"({"locations":[{"path":1}],"locations":[]})",
      R"({"locations":[],"locations":5})",
  };
  for (const std::string& text : texts) {
    const auto streamed = read_location_list_member(text, "locations");
    const auto expected = by_value(text);
    ASSERT_EQ(streamed.has_value(), expected.has_value()) << text;
    if (!streamed) {
      EXPECT_EQ(streamed.error().kind, expected.error().kind) << text;
      EXPECT_EQ(streamed.error().text, expected.error().text) << text;
    }
  }
}

}  // namespace
}  // namespace kestrune::engine
