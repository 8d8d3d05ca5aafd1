// docs/commands.md against the command table: the page's authors read the
// document, so a command added, renamed or given other arguments or another
// thread must show there too.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/table.hpp"

namespace {

struct DocumentedCommand {
  std::string arguments;  // "`id` text, `read` flag", or "—"
  std::string runs;       // "command thread", "main loop", "own thread" or "after commands"
};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cells of a table row "| a | b |", without the outer bars.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      cells.push_back(trimmed(cell));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// "`name`": lower-case letters and underscores in backticks.
bool is_quoted_name(const std::string& cell) {
  if (cell.size() < 3 || cell.front() != '`' || cell.back() != '`') return false;
  for (std::size_t i = 1; i + 1 < cell.size(); ++i)
    if (!((cell[i] >= 'a' && cell[i] <= 'z') || cell[i] == '_')) return false;
  return true;
}

// Every command row: five cells, the first a name in backticks. A name
// documented twice is kept twice, so that the test sees it.
std::multimap<std::string, DocumentedCommand> documented_commands() {
  std::ifstream file(SCRIVELA_COMMANDS_DOC);
  EXPECT_TRUE(file) << SCRIVELA_COMMANDS_DOC;
  std::multimap<std::string, DocumentedCommand> commands;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.starts_with("| `")) continue;
    const auto cells = cells_of(line);
    if (cells.size() != 5 || !is_quoted_name(cells[0])) continue;
    commands.emplace(cells[0].substr(1, cells[0].size() - 2), DocumentedCommand{cells[1], cells[2]});
  }
  return commands;
}

std::string type_name(scrivela::ArgType type) {
  using enum scrivela::ArgType;
  switch (type) {
    case text: return "text";
    case flag: return "flag";
    case number: return "number";
    case texts: return "texts";
    case pairs: return "pairs";
    case object: return "object";
    case any: return "any";
    case color: return "color";
  }
  return "?";
}

std::string runs_name(scrivela::Runs runs) {
  switch (runs) {
    case scrivela::Runs::command_thread: return "command thread";
    case scrivela::Runs::main_loop: return "main loop";
    case scrivela::Runs::own_thread: return "own thread";
    case scrivela::Runs::after_commands: return "after commands";
  }
  return "?";
}

// The arguments cell the table's declaration calls for.
std::string arguments_cell(const scrivela::Command& command) {
  if (command.params.empty()) return "—";
  std::ostringstream cell;
  for (std::size_t i = 0; i < command.params.size(); ++i) {
    if (i != 0) cell << ", ";
    cell << '`' << command.params[i].key << "` " << type_name(command.params[i].type);
  }
  return cell.str();
}

}  // namespace

TEST(CommandsDocument, DescribesEveryCommandOfTheTableAndNoOther) {
  const auto documented = documented_commands();
  std::map<std::string, bool> in_table;
  for (const scrivela::Command& command : scrivela::command_table()) {
    const std::string name(command.name);
    in_table[name] = true;
    EXPECT_EQ(documented.count(name), 1u) << name << " should be documented once";
    auto row = documented.find(name);
    if (row == documented.end()) continue;
    EXPECT_EQ(row->second.arguments, arguments_cell(command)) << name;
    EXPECT_EQ(row->second.runs, runs_name(command.runs)) << name;
  }
  for (const auto& [name, row] : documented)
    EXPECT_TRUE(in_table.contains(name)) << name << " is documented but is no command";
  EXPECT_EQ(documented.size(), scrivela::command_table().size());
}
