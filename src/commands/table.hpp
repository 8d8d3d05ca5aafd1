#pragma once
// The command table: every name the page may call, its arguments' keys and
// types in decoding order, where it runs and its handler. docs/commands.md
// describes each; a test holds the two together.
#include <span>

#include "core/dispatcher.hpp"

namespace scrivela {

// The 57 commands.
std::span<const Command> command_table();

}  // namespace scrivela
