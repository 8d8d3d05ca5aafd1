// Random mutations of valid bodies: the strict reader accepts a body exactly
// when nlohmann-json reads it as JSON of the right shape, and then gives the
// same values. Bodies naming a member twice or nesting past 127 levels are
// left out: there the two are meant to differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vexo_cite_service/body.hpp"

namespace {

using namespace vexo_cite_service;
using vexo_cite::Json;
using vexo_cite::document::Key;

// Parsed by nlohmann, or none; also none when an object repeats a name or
// nesting passes the limit (cases the comparison leaves out).
struct Parsed {
  // None when nlohmann refused the body. left_out must be looked at first, as a body can have a
  // value and still be left out.
  std::optional<Json> value;
  bool left_out = false;
};

Parsed parse_plain(const std::string& body) {
  Parsed out;
  // A stack with one set of names for each object still open, so a name repeats only within its
  // own object: {"a":{"a":1}} is compared, {"a":1,"a":2} is left out.
  std::vector<std::set<std::string>> names;
  int max_depth = 0;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    max_depth = std::max(max_depth, depth);
    if (event == Json::parse_event_t::object_start) names.emplace_back();
    if (event == Json::parse_event_t::object_end && !names.empty()) names.pop_back();
    if (event == Json::parse_event_t::key && !names.empty())
      if (!names.back().insert(parsed.get<std::string>()).second) out.left_out = true;
    // Returning false would make nlohmann drop the value from the result.
    return true;
  };
  try {
    out.value = Json::parse(body, watch);
  } catch (const Json::exception&) {
    // What the callback saw before the error stays, so a refused body can be left out too.
    out.value.reset();
  }
  if (max_depth > 126) out.left_out = true;  // depth counts from 0 here
  return out;
}

// One element that is not a string refuses the whole list; an empty array gives an empty list, not
// none.
std::optional<std::vector<std::string>> strings_of(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& element : value) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

// Accepts an object with "ids", ignoring other members, or an array holding that one field by
// position. [["A","B"]] asks for two ids, while ["A","B"] is refused for its size.
std::optional<items::Ask> items_shape(const Json& value) {
  if (value.is_object()) {
    if (!value.contains("ids")) return std::nullopt;
    auto ids = strings_of(value["ids"]);
    if (!ids) return std::nullopt;
    return items::Ask{*ids};
  }
  if (value.is_array() && value.size() == 1) {
    auto ids = strings_of(value[0]);
    if (!ids) return std::nullopt;
    return items::Ask{*ids};
  }
  return std::nullopt;
}

// The positional form is kind, value and an optional keying: ["doi","x"] gives keying 0 and
// ["doi","x",2] gives 2.
std::optional<Key> key_shape(const Json& value) {
  Json kind, text, keying;
  if (value.is_object()) {
    // Must come before the lookups: operator[] on a const object is undefined for a missing name.
    if (!value.contains("kind") || !value.contains("value")) return std::nullopt;
    kind = value["kind"], text = value["value"];
    if (value.contains("keying")) keying = value["keying"];
  } else if (value.is_array() && value.size() >= 2 && value.size() <= 3) {
    kind = value[0], text = value[1];
    if (value.size() == 3) keying = value[2];
  } else {
    return std::nullopt;
  }
  if (!kind.is_string() || !text.is_string()) return std::nullopt;
  std::uint32_t number = 0;
  // A keying left out and one given as null both leave this variable null, so its presence is
  // tested again: left out means 0, null is refused.
  if (!keying.is_null() || (value.is_object() && value.contains("keying")) || (value.is_array() && value.size() == 3)) {
    // Limits keying to 32 bits unsigned: 4294967295 passes, while 4294967296, -1 and 2.0 are
    // refused, the last because it is a floating-point number.
    if (!keying.is_number_integer() || keying.get<std::int64_t>() < 0 ||
        (keying.is_number_unsigned() && keying.get<std::uint64_t>() > 0xFFFFFFFFULL))
      return std::nullopt;
    number = static_cast<std::uint32_t>(keying.get<std::uint64_t>());
  }
  return Key{kind.get<std::string>(), text.get<std::string>(), number};
}

// "keys" may be left out, which gives an empty list, but when present it must be an array, so null
// is refused. has_keys tells the two apart.
std::optional<carried_works::Item> item_shape(const Json& value) {
  Json id, csl, keys;
  bool has_keys = false;
  if (value.is_object()) {
    if (!value.contains("id") || !value.contains("csl")) return std::nullopt;
    id = value["id"], csl = value["csl"];
    if ((has_keys = value.contains("keys"))) keys = value["keys"];
  } else if (value.is_array() && value.size() >= 2 && value.size() <= 3) {
    id = value[0], csl = value[1];
    if ((has_keys = value.size() == 3)) keys = value[2];
  } else {
    return std::nullopt;
  }
  if (!id.is_string() || !csl.is_object()) return std::nullopt;
  carried_works::Item item{id.get<std::string>(), csl.get<vexo_cite::Fields>(), {}};
  if (has_keys) {
    if (!keys.is_array()) return std::nullopt;
    for (const Json& key : keys) {
      auto read = key_shape(key);
      if (!read) return std::nullopt;
      item.keys.push_back(*read);
    }
  }
  return item;
}

// In the positional form the outer array is the ask, its one element the list, and the arrays in
// that list are items. One misshapen item refuses the whole ask.
std::optional<carried_works::Ask> carried_shape(const Json& value) {
  Json list;
  if (value.is_object() && value.contains("items")) list = value["items"];
  else if (value.is_array() && value.size() == 1) list = value[0];
  else return std::nullopt;
  if (!list.is_array()) return std::nullopt;
  carried_works::Ask ask;
  for (const Json& element : list) {
    auto item = item_shape(element);
    if (!item) return std::nullopt;
    ask.items.push_back(*item);
  }
  return ask;
}

std::string mutate(std::string body, std::mt19937& random) {
  // Mostly characters with a meaning in JSON, so that many edited bodies stay valid or fail close
  // to it.
  static const std::string ALPHABET = "{}[]\",:0123456789.-+eE \n\t\\u/tfnalrsx";
  const int edits = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < edits; ++i) {
    // May equal the body's size: inserting then appends, while erasing and overwriting are
    // skipped.
    const std::size_t at = body.empty() ? 0 : random() % (body.size() + 1);
    const char c = ALPHABET[random() % ALPHABET.size()];
    switch (random() % 4) {
      case 0: body.insert(body.begin() + static_cast<long>(at), c); break;
      case 1:
        if (at < body.size()) body.erase(at, 1);
        break;
      case 2:
        if (at < body.size()) body[at] = c;
        break;
      default: {  // copy a piece elsewhere
        if (body.empty()) break;
        const std::size_t from = random() % body.size();
        // Stays within the body: with 10 bytes and from at 7, the length is 1 to 3. substr copies
        // the piece, so it can be inserted into the same string.
        const std::size_t length = 1 + random() % std::min<std::size_t>(8, body.size() - from);
        body.insert(at, body.substr(from, length));
      }
    }
  }
  return body;
}

template <class Ask, class Read, class Shape>
void differential(const std::vector<std::string>& seeds, Read read, Shape shape) {
  // A fixed seed makes the same bodies on each run, so a reported difference can be reproduced.
  std::mt19937 random(20261217);
  int accepted = 0, refused = 0, left_out = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string body = mutate(seeds[round % seeds.size()], random);
    const Parsed plain = parse_plain(body);
    if (plain.left_out) {
      ++left_out;
      continue;
    }
    // None both for bad JSON and for JSON of the wrong shape, since the reader has to refuse
    // either.
    const std::optional<Ask> expected = plain.value ? shape(*plain.value) : std::nullopt;
    const auto got = read(body);
    ASSERT_EQ(got.has_value(), expected.has_value())
        << "body: " << body << "\nreader: " << (got ? std::string("accepted") : got.error());
    if (got) {
      ASSERT_TRUE(*got == *expected) << body;
      ++accepted;
    } else {
      ++refused;
    }
  }
  // The mutations must exercise both sides.
  EXPECT_GT(accepted, 500);
  EXPECT_GT(refused, 500);
  (void)left_out;
}

TEST(BodyDifferential, ItemsAsk) {
  // The seeds cover the object form, the positional form, and "ids" standing between unknown
  // members.
  differential<items::Ask>({R"({"ids": ["01HWA", "B\u00e9", "", "x"]})", R"([["A", "B"]])",
                            R"({"extra": [1, 2.5, -3e2, {"a": null}], "ids": ["A"], "t": true})"},
                           items::read_ask, items_shape);
}

TEST(BodyDifferential, CarriedWorksAsk) {
  // The third seed has an empty id, an empty csl, "csl" before "id" and unknown members, so these
  // are compared as well.
  differential<carried_works::Ask>(
      {R"({"items": [{"id": "W1", "csl": {"title": "A", "n": 12, "f": 1.5}, "keys": [{"kind": "doi", "value": "x", "keying": 2}]}]})",
       R"([[["W1", {"author": [{"family": "Smith"}]}, [["isbn", "978", 1]]], ["W2", {}]]])",
       R"({"x": {"y": []}, "items": [{"csl": {}, "id": "", "z": [null]}]})"},
      carried_works::read_ask, carried_shape);
}

}  // namespace
