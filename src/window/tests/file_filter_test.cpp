// The file choosers' filter: the extensions it is given, in either letter case.
#include <gtest/gtest.h>

#include "window/file_dialogs.hpp"

namespace {

// Asks the filter about a bare name, with no file behind it; `contains` tells GTK that the display
// name is the one field filled in.
bool passes(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

}  // namespace

TEST(FileFilter, MatchesTheExtensionsInEitherCase) {
  GtkFileFilter* filter = scrivela::window::file_filter({"BibTeX", {"bib", "bibtex"}});
  // A new filter has a floating reference; sinking it makes it the test's own, to be released at
  // the end.
  g_object_ref_sink(filter);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "BibTeX");
  for (const char* name : {"refs.bib", "REFS.BIB", "Refs.Bib", "a.b.bibtex", "x.BibTeX"})
    EXPECT_TRUE(passes(filter, name)) << name;
  for (const char* name : {"refs.bi", "refs.bibx", "refs.bib.txt", "refsbib", "refs.bibte", "bib"})
    EXPECT_FALSE(passes(filter, name)) << name;
  g_object_unref(filter);
}
