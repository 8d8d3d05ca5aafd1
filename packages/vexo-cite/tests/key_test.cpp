/*
 * Holds the JSON form of a Key to exact bytes and exact error texts. Tables of JSON snippets go
 * through two readers, read_key, which returns an error, and Json's get, which throws; both must
 * agree on the key or on the sentence that refuses it. Writing is compared as dumped text, and a
 * round trip joins the two directions. The last test covers a stored list of keys, where a failure
 * is not reported but reads as no keys.
 */
#include <gtest/gtest.h>

#include "key_print.hpp"
#include "vexo_cite/key.hpp"

using namespace vexo_cite;
using document::Key;

// The first key is built without a keying and is written as 2, while a JSON object without one
// reads as 0 in the next test. Byte order puts "keying" before "kind" because 'e' sorts before
// 'i'.
TEST(KeyJson, WrittenWithMembersInByteOrder) {
  const Key key{"doi", "10.1/x"};
  EXPECT_EQ(Json(key).dump(), R"({"keying":2,"kind":"doi","value":"10.1/x"})");
  const std::vector<Key> keys{key, Key{"isbn", "9780306406157", 0}};
  EXPECT_EQ(document::keys_json(keys).dump(),
            R"([{"keying":2,"kind":"doi","value":"10.1/x"},{"keying":0,"kind":"isbn","value":"9780306406157"}])");
  EXPECT_EQ(document::keys_json({}).dump(), "[]");
}

TEST(KeyJson, ReadsObjectAndArrayForms) {
  struct Case {
    const char* json;
    Key key;
  };
  // 4294967295 is the largest value a u32 holds, so it must still read; one more is refused in the
  // next test.
  const Case cases[] = {
      {R"({"keying":2,"kind":"doi","value":"10.1/x"})", {"doi", "10.1/x", 2}},
      {R"({"value":"v","kind":"k"})", {"k", "v", 0}},  // no keying: 0
      {R"({"kind":"k","value":"v","keying":7,"extra":[1,{"a":null}]})", {"k", "v", 7}},
      {R"({"kind":"k","value":"v","keying":4294967295})", {"k", "v", 4294967295u}},
      {R"(["arxiv","2101.00001"])", {"arxiv", "2101.00001", 0}},
      {R"(["arxiv","2101.00001",2])", {"arxiv", "2101.00001", 2}},
  };
  for (const auto& c : cases) {
    const Json in = Json::parse(c.json);
    EXPECT_EQ(document::read_key(in), c.key) << c.json;
    EXPECT_EQ(in.get<Key>(), c.key) << c.json;
  }
  // Written and read back unchanged.
  const Key key{"title-year-author", "a b|2019|c", 2};
  EXPECT_EQ(Json(key).get<Key>(), key);
}

TEST(KeyJson, RefusalsWithTheReadersDescriptions) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The order of the checks shows in the texts: {} names `kind` although `value` is missing too,
  // and [1] fails on the type of its first element before its length. An integer outside u32 is an
  // invalid value, while 2.5 is an invalid type.
  const Case cases[] = {
      {R"("doi")", R"(invalid type: string "doi", expected struct Key)"},
      {"null", "invalid type: null, expected struct Key"},
      {"12", "invalid type: integer `12`, expected struct Key"},
      {"true", "invalid type: boolean `true`, expected struct Key"},
      {R"({"value":"v"})", "missing field `kind`"},
      {R"({"kind":"k"})", "missing field `value`"},
      {"{}", "missing field `kind`"},
      {R"({"kind":1,"value":"v"})", "invalid type: integer `1`, expected a string"},
      {R"({"kind":"k","value":null})", "invalid type: null, expected a string"},
      {R"({"kind":"k","value":["v"]})", "invalid type: sequence, expected a string"},
      {R"({"kind":"k","value":"v","keying":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"k","value":"v","keying":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"k","value":"v","keying":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"kind":"k","value":"v","keying":"2"})", R"(invalid type: string "2", expected u32)"},
      {R"({"kind":"k","value":"v","keying":null})", "invalid type: null, expected u32"},
      {"[]", "invalid length 0, expected struct Key with 3 elements"},
      {R"(["doi"])", "invalid length 1, expected struct Key with 3 elements"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {R"(["k",{}])", "invalid type: map, expected a string"},
      {R"(["k","v",2,0])", "invalid length 4, expected fewer elements in array"},
      {R"({"kind":"k","value":"v","keying":"a\"b\\"})", R"(invalid type: string "a\"b\\", expected u32)"},
  };
  for (const auto& c : cases) {
    const Json in = Json::parse(c.json);
    auto read = document::read_key(in);
    // An assert, since error() below has no meaning on a result that holds a key.
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.error) << c.json;
    try {
      (void)in.get<Key>();
      ADD_FAILURE() << "no throw for " << c.json;
    } catch (const Json::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(StoredKeys, AnUnreadableListCountsAsNone) {
  const Json good = Json::parse(R"([{"kind":"doi","value":"10.1/x"},["isbn","9780306406157",2]])");
  EXPECT_EQ(document::stored_keys(&good), (std::vector<Key>{{"doi", "10.1/x", 0}, {"isbn", "9780306406157", 2}}));
  EXPECT_TRUE(document::stored_keys(nullptr).empty());
  // The last snippet has a good key before one without `value`, and the good one is dropped too: a
  // list is read whole or not at all.
  for (const char* bad : {R"({"kind":"doi","value":"10.1/x"})", "null", R"("keys")",
                          R"([{"kind":"doi","value":"10.1/x"},{"kind":"isbn"}])"}) {
    const Json value = Json::parse(bad);
    EXPECT_TRUE(document::stored_keys(&value).empty()) << bad;
  }
  const Json empty = Json::array();
  EXPECT_TRUE(document::stored_keys(&empty).empty());
}
