// The module entry's version function, read the way the host's loader reads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

class AddonEntry : public ::testing::TestWithParam<const char*> {};

TEST_P(AddonEntry, TargetsNodeApiVersion8) {
  const std::string path = (testsupport::buildDir() / "lib" / GetParam()).string();
  // Lazy binding: the Node-API functions the addon calls exist only in Node.js.
  void* addon = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(addon, nullptr) << dlerror();
  using VersionFunction = std::int32_t (*)();
  auto version =
      reinterpret_cast<VersionFunction>(dlsym(addon, "node_api_module_get_api_version_v1"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 8);
  EXPECT_NE(dlsym(addon, "napi_register_module_v1"), nullptr);
  dlclose(addon);
}

INSTANTIATE_TEST_SUITE_P(Addons, AddonEntry,
                         ::testing::Values("signin-addon.node", "notify-status-addon.node"));

}  // namespace
