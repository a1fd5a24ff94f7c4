// Gmsh's SDK keeps some of its allocations to the end of the process (its
// element closure caches, the elements of a file it refused). They are
// Gmsh's, so the leak checker of a sanitized build leaves them out. Included
// by the main file of each program that links Gmsh (the tool, test_tool_input).
#ifndef THARNWICK_TOOLS_GMSH_LEAK_CHECK_H
#define THARNWICK_TOOLS_GMSH_LEAK_CHECK_H

#if defined(_MSC_VER)
// MSVC has no leak checker of this kind.
#elif defined(__SANITIZE_ADDRESS__)
#define THARNWICK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define THARNWICK_LEAK_CHECKED 1
#endif
#endif
#ifdef THARNWICK_LEAK_CHECKED
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libgmsh.so\n";
}
extern "C" __attribute__((used)) const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

#endif
