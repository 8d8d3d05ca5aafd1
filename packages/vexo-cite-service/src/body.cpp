/*
 * Turns a request body into a typed record by walking the JSON once, with one small function per
 * shape. The public functions hand a lambda to whole_body, which owns the Reader and turns a
 * thrown Refusal into the error text. Inside, record accepts either the object or the array form
 * and calls back for a member or an element, and the callbacks fill optionals that are checked
 * once the container has closed. The Reader's position is the only state the functions share, so a
 * callback has to consume exactly its own value before it returns.
 */
#include "vexo_cite_service/body.hpp"

#include <cstdint>
#include <optional>

#include "json_reader.hpp"

namespace vexo_cite_service {

namespace {

using json_reader::Reader;
using json_reader::Refusal;
using vexo_cite::Json;
using vexo_cite::document::Key;
using vexo_cite::style::Cited;

// One text covers every mismatch in a cited work, so a wrong member type, a repeated member and a
// missing id read the same to the client.
constexpr std::string_view NO_CITED_VARIANT = "data did not match any variant of untagged enum Cited";

// A declared member: refused the second time, else read after its colon.
template <class T, class Read>
void declared(Reader& reader, std::optional<T>& slot, std::string_view name, Read read) {
  // Tested before the colon and value are read, so a repeated name is refused whatever its second
  // value holds. The slot fills only after a successful read, which makes a filled slot proof that
  // the name came before.
  if (slot) reader.fail("duplicate field `" + std::string(name) + "`");
  reader.colon();
  slot = read();
}

// A member of a name nobody declared: read whatever it holds, and dropped.
void skipped(Reader& reader) {
  // The value still has to be read, or the reader would stand in front of it when the object loop
  // looks for the next member.
  reader.colon();
  (void)reader.value();
}

// Used after the container has been read to its end, since a member may come in any position.
[[noreturn]] void missing(Reader& reader, std::string_view name) {
  reader.fail("missing field `" + std::string(name) + "`");
}

// The count is the number of elements actually read, so the array ["a"] read as a key gives
// "invalid length 1, expected struct Key with 3 elements".
[[noreturn]] void too_short(Reader& reader, std::size_t count, std::string_view what) {
  reader.fail("invalid length " + std::to_string(count) + ", expected " + std::string(what));
}

// Reads a record from an object (on_member) or an array of its fields in
// order (on_field, at most `fields` of them); answers whether it was an array
// and how many elements it had.
template <class OnMember, class OnField>
std::size_t record(Reader& reader, std::string_view struct_name, std::size_t fields, std::size_t required,
                   std::string_view length_what, OnMember on_member, OnField on_field) {
  reader.skip_space();
  if (reader.at_end()) reader.fail("EOF while parsing a value");
  if (reader.peek() == '{') {
    reader.object(on_member);
    return 0;
  }
  if (reader.peek() == '[') {
    const std::size_t count = reader.array([&](std::size_t index) {
      // The bound is checked before the element is read. For a record of one field, [[], 5] is
      // refused on reaching the 5, whatever that element is.
      if (index >= fields) reader.fail_at_next("trailing characters");
      on_field(index);
    });
    // Fields between required and fields are optional and can only be left off the end of the
    // array. With required at least 1, an empty array is refused here, so a result of 0 means the
    // object form.
    if (count < required) too_short(reader, count, length_what);
    return count;
  }
  reader.wrong_type(struct_name);
}

std::string read_string(Reader& reader) {
  reader.skip_space();
  if (reader.peek() == '"') return reader.string();
  reader.wrong_type("a string");
}

template <class OnElement>
void sequence(Reader& reader, OnElement on) {
  reader.skip_space();
  if (reader.peek() != '[') reader.wrong_type("a sequence");
  // The index is dropped because all elements are read alike; the callback must read one element
  // each time.
  reader.array([&](std::size_t) { on(); });
}

std::vector<std::string> strings(Reader& reader) {
  std::vector<std::string> out;
  sequence(reader, [&] { out.push_back(read_string(reader)); });
  return out;
}

Fields map(Reader& reader) {
  reader.skip_space();
  if (reader.peek() != '{') reader.wrong_type("a map");
  return reader.value().get<Fields>();
}

// Reads an integer from 0 to 4294967295. The first character is checked before parsing, so a text,
// null or container is refused as a wrong type.
std::uint32_t u32(Reader& reader) {
  reader.skip_space();
  const int c = reader.peek();
  if (c != '-' && !(c >= '0' && c <= '9')) reader.wrong_type("u32");
  const Json number = reader.value();
  // 4294967295 passes here. 4294967296 and -1 fail this test and the zero test below, and end as
  // "invalid value"; a number held as a float is refused as "invalid type" instead.
  if (number.is_number_unsigned() && number.get<std::uint64_t>() <= 0xFFFFFFFFULL)
    return static_cast<std::uint32_t>(number.get<std::uint64_t>());
  if (number.is_number_integer() && number.get<std::int64_t>() == 0) return 0;  // "-0"
  if (number.is_number_float()) reader.fail("invalid type: " + Reader::describe(number) + ", expected u32");
  reader.fail("invalid value: " + Reader::describe(number) + ", expected u32");
}

// An omitted keying becomes 0, but an explicit null is refused by u32. In the array form the
// required count of 2 already guarantees kind and value, so the two missing checks matter for
// objects.
Key key(Reader& reader) {
  std::optional<std::string> kind, value;
  std::optional<std::uint32_t> keying;
  record(
      reader, "struct Key", 3, 2, "struct Key with 3 elements",
      [&](const std::string& name) {
        if (name == "kind") declared(reader, kind, name, [&] { return read_string(reader); });
        else if (name == "value") declared(reader, value, name, [&] { return read_string(reader); });
        else if (name == "keying") declared(reader, keying, name, [&] { return u32(reader); });
        else skipped(reader);
      },
      [&](std::size_t index) {
        if (index == 0) kind = read_string(reader);
        else if (index == 1) value = read_string(reader);
        else keying = u32(reader);
      });
  if (!kind) missing(reader, "kind");
  if (!value) missing(reader, "value");
  return Key{std::move(*kind), std::move(*value), keying.value_or(0)};
}

std::vector<Key> keys(Reader& reader) {
  std::vector<Key> out;
  sequence(reader, [&] { out.push_back(key(reader)); });
  return out;
}

// Leaving out keys gives an empty list, while null there is refused because sequence wants an
// array. When both id and csl are absent, id is the one reported.
carried_works::Item item(Reader& reader) {
  std::optional<std::string> id;
  std::optional<Fields> csl;
  std::optional<std::vector<Key>> stored;
  record(
      reader, "struct Item", 3, 2, "struct Item with 3 elements",
      [&](const std::string& name) {
        if (name == "id") declared(reader, id, name, [&] { return read_string(reader); });
        else if (name == "csl") declared(reader, csl, name, [&] { return map(reader); });
        else if (name == "keys") declared(reader, stored, name, [&] { return keys(reader); });
        else skipped(reader);
      },
      [&](std::size_t index) {
        if (index == 0) id = read_string(reader);
        else if (index == 1) csl = map(reader);
        else stored = keys(reader);
      });
  if (!id) missing(reader, "id");
  if (!csl) missing(reader, "csl");
  return carried_works::Item{std::move(*id), std::move(*csl), stored ? std::move(*stored) : std::vector<Key>{}};
}

// A cited work: a text, or an object whose declared members are texts, "id"
// among them. Anything else is no variant; the whole value is read first.
Cited cited(Reader& reader) {
  reader.skip_space();
  if (reader.at_end()) reader.fail("EOF while parsing a value");
  if (reader.peek() == '"') return Cited{reader.string()};
  if (reader.peek() != '{') {
    (void)reader.value();
    // Reading the value first means that a problem inside it is reported before the variant
    // mismatch, and that the mismatch is placed after the value.
    reader.fail(NO_CITED_VARIANT);
  }
  // Mismatches are only noted while the object is read and refused at its end.
  // {"id":"a","label":3} clears matches, and {"locator":"5"} leaves has_id false; both end in the
  // same refusal. Unlike the other records, this one has no array form.
  Cited::Located located;
  bool matches = true, has_id = false;
  std::vector<std::string> seen;
  reader.object([&](const std::string& name) {
    reader.colon();
    const Json member = reader.value();
    std::string* slot = name == "id"        ? &located.id
                        : name == "locator" ? &located.locator
                        : name == "label"   ? &located.label
                        : name == "prefix"  ? &located.prefix
                        : name == "suffix"  ? &located.suffix
                                            : nullptr;
    // Undeclared members leave before the duplicate check, so they may repeat and hold anything.
    if (!slot) return;
    // The name is compared with the declared names seen so far, then added, so it never matches
    // itself.
    for (const std::string& earlier : seen) matches = matches && earlier != name;
    seen.push_back(name);
    if (!member.is_string()) {
      matches = false;
      return;
    }
    *slot = member.get<std::string>();
    has_id = has_id || name == "id";
  });
  if (!matches || !has_id) reader.fail(NO_CITED_VARIANT);
  return Cited{std::move(located)};
}

// The outer array holds groups and each inner array holds cited works; an empty array is accepted
// at either level.
std::vector<std::vector<Cited>> groups(Reader& reader) {
  std::vector<std::vector<Cited>> out;
  sequence(reader, [&] {
    std::vector<Cited> group;
    sequence(reader, [&] { group.push_back(cited(reader)); });
    out.push_back(std::move(group));
  });
  return out;
}

vexo_cite::style::CarriedWorks records(Reader& reader) {
  vexo_cite::style::CarriedWorks out;
  reader.skip_space();
  if (reader.peek() != '{') reader.wrong_type("a map");
  reader.object([&](const std::string& name) {
    reader.colon();
    // Plain insertion would keep the first record under a repeated name. Here the later one
    // replaces it, in contrast to declared members, where a repeat is refused.
    out.insert_or_assign(name, map(reader));
  });
  return out;
}

template <class T, class Read>
std::expected<T, std::string> whole_body(std::string_view body, Read read) {
  // The helpers report problems by throwing, which lets deeply nested reads stop at once. Only
  // Refusal becomes an error result; other exceptions pass through to the caller.
  try {
    Reader reader(body);
    T value = read(reader);
    reader.finish();
    return value;
  } catch (const Refusal& refusal) {
    return std::unexpected(refusal.text);
  }
}

}  // namespace

// {"ids":["a","b"]} and [["a","b"]] give the same record. The element callback can ignore its
// index because record admits just one field.
std::expected<items::Ask, std::string> items::read_ask(std::string_view body) {
  return whole_body<items::Ask>(body, [](Reader& reader) {
    std::optional<std::vector<std::string>> ids;
      record(
        reader, "struct Ask", 1, 1, "struct Ask with 1 element",
        [&](const std::string& name) {
          if (name == "ids") declared(reader, ids, name, [&] { return strings(reader); });
          else skipped(reader);
        },
        [&](std::size_t) { ids = strings(reader); });
    if (!ids) missing(reader, "ids");
    return items::Ask{std::move(*ids)};
  });
}

std::expected<carried_works::Ask, std::string> carried_works::read_ask(std::string_view body) {
  return whole_body<carried_works::Ask>(body, [](Reader& reader) {
    std::optional<std::vector<carried_works::Item>> list;
    // Shared by the object and array forms, so both read the list identically. In the array form,
    // one work may be sent as [[["w1",{}]]]: the record, its list, then the item.
    auto read_list = [&] {
      std::vector<carried_works::Item> out;
      sequence(reader, [&] { out.push_back(item(reader)); });
      return out;
    };
      record(
        reader, "struct Ask", 1, 1, "struct Ask with 1 element",
        [&](const std::string& name) {
          if (name == "items") declared(reader, list, name, [&] { return read_list(); });
          else skipped(reader);
        },
        [&](std::size_t) { list = read_list(); });
    if (!list) missing(reader, "items");
    return carried_works::Ask{std::move(*list)};
  });
}

// The array [[["a"]],"s"] gives one group citing "a", the style "s" and no carried works. The
// style is taken as any text, without checking that it names a known style.
std::expected<render::Ask, std::string> render::read_ask(std::string_view body) {
  return whole_body<render::Ask>(body, [](Reader& reader) {
    std::optional<std::vector<std::vector<Cited>>> cited_groups;
    std::optional<std::string> style;
    std::optional<vexo_cite::style::CarriedWorks> carried;
      record(
        reader, "struct Ask", 3, 2, "struct Ask with 3 elements",
        [&](const std::string& name) {
          if (name == "groups") declared(reader, cited_groups, name, [&] { return groups(reader); });
          else if (name == "style") declared(reader, style, name, [&] { return read_string(reader); });
          else if (name == "items") declared(reader, carried, name, [&] { return records(reader); });
          else skipped(reader);
        },
        [&](std::size_t index) {
          if (index == 0) cited_groups = groups(reader);
          else if (index == 1) style = read_string(reader);
          else carried = records(reader);
        });
    if (!cited_groups) missing(reader, "groups");
    if (!style) missing(reader, "style");
    return render::Ask{std::move(*cited_groups), std::move(*style),
                       carried ? std::move(*carried) : vexo_cite::style::CarriedWorks{}};
  });
}

// Uses the same key function as the items of a carried-works body, so a change to the key format
// reaches both.
std::expected<Key, std::string> read_key(std::string_view body) {
  return whole_body<Key>(body, [](Reader& reader) { return key(reader); });
}

}  // namespace vexo_cite_service
