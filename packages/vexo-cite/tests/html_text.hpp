#pragma once
// What an HTML citation or entry reads as: tags and entities removed. Data
// markup that the plain text takes as formatting ("<i>", "<b>", ...) shows
// in the HTML as text, so it is removed as well once the entities are gone.
#include <array>
#include <string>
#include <string_view>

namespace test {

inline std::string without_tags(std::string_view html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    if (!in_tag) out += c;
    if (c == '>') in_tag = false;
  }
  return out;
}

// Erases every occurrence of `piece`, letter for letter: markup shown as
// text keeps the letters the data gave it.
inline void erase_all(std::string& text, std::string_view piece) {
  for (std::size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
}

inline std::string html_as_text(std::string_view html) {
  // The plain form sets one space between the margin and the entry.
  std::string spaced(html);
  constexpr std::string_view margin_end = "</span><span class=\"csl-right-inline\">";
  if (auto at = spaced.find(margin_end); at != std::string::npos) spaced.replace(at, margin_end.size(), " ");
  std::string text = without_tags(spaced);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> entities{{
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#38;", "&"}, {"&#60;", "<"}, {"&#62;", ">"}, {"&amp;", "&"}}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, character] : entities) {
      if (std::string_view(text).substr(i).starts_with(entity)) {
        out += character;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  for (std::string_view markup : {"<i>", "</i>", "<b>", "</b>", "<sup>", "</sup>", "<sub>", "</sub>", "<sc>",
                                   "</sc>", "<span class=\"nocase\">", "</span>"}) {
    erase_all(out, markup);
  }
  return out;
}

}  // namespace test
