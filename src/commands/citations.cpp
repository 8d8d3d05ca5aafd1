/*
 * Lists the citation styles on offer and turns a list of work ids into references in one chosen
 * style. Formatting reads the library's kept fold, gathers each work's fields under its id in the
 * order asked, and hands them all to the formatter in one call. The answer carries the references
 * both joined and as separate entries. One unknown id fails the whole request.
 */
#include "commands/citations.hpp"

#include "vexo_cite/kept.hpp"
#include "vexo_cite/style.hpp"

namespace scrivela::handlers {

using vexo_cite::Library;

Reply list_styles(Context&, const Args&) {
  std::vector<Style> styles;
  for (const auto& offered : vexo_cite::style::OFFERED)
    styles.push_back({std::string(offered.id), std::string(offered.title)});
  return ok_record(styles);
}

Reply format_citations(Context& context, const Args& args) {
  const std::vector<std::string>& ids = args.texts(0);
  const std::string& style = args.text(1);
  return with_library(context.shell, [&](const Library& library) -> Reply {
    if (ids.empty()) return failure("Choose at least one reference to cite");
    auto fold = vexo_cite::kept::state(library);
    if (!fold) return failure(err(std::move(fold.error())));
    std::vector<vexo_cite::style::Record> records;
    records.reserve(ids.size());
    for (const std::string& id : ids) {
      const vexo_cite::Thing* work = fold->works.find(id);
      if (!work) return failure("No record " + id);
      records.push_back({id, work->json_fields()});
    }
    auto styled = vexo_cite::style::format_records(records, style);
    if (!styled) return failure(err(std::move(styled.error())));
    Citations citations;
    for (auto& reference : *styled) {
      // Entries grow last in each round, so the first reference gets no line break before it and
      // three references get two.
      if (!citations.entries.empty()) {
        citations.text += '\n';
        citations.html += '\n';
      }
      citations.text += reference.text;
      citations.html += "<p>" + reference.html + "</p>";
      // The moves come after the joined text and HTML have copied from the reference.
      citations.entries.push_back(
          {std::move(reference.id), std::move(reference.text), std::move(reference.html), std::move(reference.in_text)});
    }
    return ok_record(citations);
  });
}

}  // namespace scrivela::handlers
