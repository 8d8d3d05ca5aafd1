#pragma once
// Duplicates: the pairs the library proposes, merging them, keeping them
// apart, and splitting a merge again.
#include "core/dispatcher.hpp"

namespace scrivela::handlers {

Reply list_duplicates(Context& context, const Args& args);
Reply merge_duplicates(Context& context, const Args& args);
Reply keep_separate(Context& context, const Args& args);
Reply split_merge(Context& context, const Args& args);

}  // namespace scrivela::handlers
