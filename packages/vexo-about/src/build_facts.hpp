#pragma once
// The facts fixed when the program was built. The build writes their values
// into a source of their own (see cmake/build_facts.cmake), so that only that
// file is recompiled when they change.

namespace vexo_about {

struct BuildFacts {
  const char* suite_version;
  const char* release;      // empty for a development build
  const char* build;        // decimal digits
  const char* commit;       // 10 lower-case hexadecimal digits; empty when git failed
  const char* commit_date;  // RFC 3339 with its offset; empty when git failed
  const char* git_state;    // "clean", "modified" or "git failed: {reason}"
  const char* target;
  const char* profile;
  const char* shell;        // the WebKitGTK version built against
  bool modified;
  const char* built;        // UTC, to the second
};

extern const BuildFacts BUILD_FACTS;

}  // namespace vexo_about
