// The shared library exposes the four C functions and their module twins, nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_support.h"

TEST(GlassOverlayLibrary, ExportsOnlyTheEntryPoints) {
  const std::string path = (testsupport::buildDir() / "lib" / "libglass-overlay.so").string();
  // RTLD_NOW resolves the library's function references at load, so an unresolved one fails here
  // with a message and not at some later call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // The _ZN names are mangled C++ names, which spell out the parameter types: changing a parameter
  // breaks the lookup even if the function keeps its name.
  for (const char* name : {"corvan_liquid_glass_is_available", "corvan_liquid_glass_update",
                           "corvan_liquid_glass_remove", "corvan_liquid_glass_remove_all",
                           "_ZN12GlassOverlay28corvanLiquidGlassIsAvailableEv",
                           "_ZN12GlassOverlay23corvanLiquidGlassUpdateEPKcdddddS1_ddddbbb",
                           "_ZN12GlassOverlay23corvanLiquidGlassRemoveEPKc",
                           "_ZN12GlassOverlay26corvanLiquidGlassRemoveAllEv"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  using IsAvailable = bool (*)();
  auto isAvailable =
      reinterpret_cast<IsAvailable>(dlsym(library, "corvan_liquid_glass_is_available"));
  ASSERT_NE(isAvailable, nullptr);
  EXPECT_TRUE(isAvailable());

  // Finding the names does not show that there are no others, so nm lists every dynamic symbol the
  // library itself defines.
  const std::string command = "nm -D --defined-only " + path;
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char line[512];
  int exported = 0;
  while (fgets(line, sizeof line, nm)) {
    ++exported;
    const std::string text(line);
    EXPECT_TRUE(text.find("corvan_liquid_glass_") != std::string::npos ||
                text.find("corvanLiquidGlass") != std::string::npos)
        << text;
  }
  // A failed nm could print nothing and leave the loop with nothing to object to; its exit status
  // and the exact count, four C names plus four C++ ones, rule that out.
  EXPECT_EQ(pclose(nm), 0);
  EXPECT_EQ(exported, 8);
  dlclose(library);
}
