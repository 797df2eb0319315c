// The C interface: argument and version checks, string copies, queuing order.
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "overlay_fixture.h"

using namespace overlay_test;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST_F(OverlayTest, UpdateChecksItsArgumentsAndStoresTheRestUnchanged) {
  struct Case {
    const char* name;
    UpdateArgs args;
    bool accepted;
  };
  // Each row starts from the default arguments, which are accepted as they stand, and changes only
  // what its name says, so a refusal can be put down to that one value.
  const auto with = [](auto change) {
    UpdateArgs a;
    change(a);
    return a;
  };
  // Sizes must be greater than zero: 0 and -1 are not, and NaN fails the comparison too, while
  // +inf passes it. Position, radius and tint have no range check, so odd values there are
  // accepted.
  const Case cases[] = {
      {"null id", with([](UpdateArgs& a) { a.id = nullptr; }), false},
      {"empty id", with([](UpdateArgs& a) { a.id = ""; }), false},
      {"null label", with([](UpdateArgs& a) { a.label = nullptr; }), false},
      {"width 0", with([](UpdateArgs& a) { a.width = 0; }), false},
      {"width -1", with([](UpdateArgs& a) { a.width = -1; }), false},
      {"width NaN", with([](UpdateArgs& a) { a.width = kNaN; }), false},
      {"height 0", with([](UpdateArgs& a) { a.height = 0; }), false},
      {"height -1", with([](UpdateArgs& a) { a.height = -1; }), false},
      {"height NaN", with([](UpdateArgs& a) { a.height = kNaN; }), false},
      {"empty label", with([](UpdateArgs& a) { a.label = ""; }), true},
      {"width +inf", with([](UpdateArgs& a) { a.width = kInf; }), true},
      {"height +inf", with([](UpdateArgs& a) { a.height = kInf; }), true},
      {"odd values", with([](UpdateArgs& a) {
         a.x = kNaN;
         a.y = -kInf;
         a.tintAlpha = 5;
         a.radius = -3;
         a.tintGreen = -2;
       }),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update(c.args), c.accepted);
    runJobs();
    // The null-id row looks up the empty id rather than handing findLens a null pointer.
    const auto* lens = findLens(c.args.id ? c.args.id : "");
    // A refused call must leave no lens even after the queue has run. The row ends here because
    // the checks below read through the pointer.
    if (!c.accepted) {
      EXPECT_EQ(lens, nullptr);
      continue;
    }
    ASSERT_NE(lens, nullptr);
    EXPECT_EQ(lens->label, c.args.label);
    // NaN is unequal to itself, so a NaN stored unchanged would still fail EXPECT_EQ. Its NaN-ness
    // is compared first, and the value only for ordinary numbers. The -inf in y needs no such
    // care, since it equals itself.
    EXPECT_EQ(std::isnan(lens->x), std::isnan(c.args.x));
    if (!std::isnan(c.args.x)) {
      EXPECT_EQ(lens->x, c.args.x);
    }
    EXPECT_EQ(lens->y, c.args.y);
    EXPECT_EQ(lens->width, c.args.width);
    EXPECT_EQ(lens->height, c.args.height);
    EXPECT_EQ(lens->radius, c.args.radius);
    EXPECT_EQ(lens->tintGreen, c.args.tintGreen);
    EXPECT_EQ(lens->tintAlpha, c.args.tintAlpha);
    // The accepted rows share the default id, so a lens left over from one row could satisfy the
    // lookup of the next.
    GlassOverlay::LiquidGlassRuntime::removeAllJob();
  }
}

TEST_F(OverlayTest, RefusedUpdateLeavesTheStoredLensAlone) {
  ASSERT_TRUE(update({.label = "kept"}));
  runJobs();
  EXPECT_FALSE(update({.label = nullptr}));
  // The label here is valid, so only the zero width can refuse the call. Had part of the update
  // been applied anyway, the stored label would read "changed".
  EXPECT_FALSE(update({.width = 0, .label = "changed"}));
  runJobs();
  ASSERT_EQ(lenses().size(), 1u);
  EXPECT_EQ(lenses()[0].label, "kept");
}

TEST_F(OverlayTest, OlderSystemRefusesEverythingAndMissingClassOnlyAvailability) {
  EXPECT_TRUE(corvan_liquid_glass_is_available());
  ASSERT_TRUE(update({}));
  runJobs();

  // The version gate sits between 25.9.9, where every call is refused, and 26.0.0 below, where
  // updates and removals are accepted again.
  osinfo::setOperatingSystemVersion({25, 9, 9});
  EXPECT_FALSE(corvan_liquid_glass_is_available());
  EXPECT_FALSE(update({.id = "other"}));
  EXPECT_FALSE(corvan_liquid_glass_remove("lens"));
  corvan_liquid_glass_remove_all();
  // The refusals happen at the call, before anything is queued. This also covers remove_all, which
  // has no check of its own above.
  EXPECT_EQ(dispatch::mainQueueActivity(), 0u);
  runJobs();
  EXPECT_EQ(lenses().size(), 1u);

  osinfo::setOperatingSystemVersion({26, 0, 0});
  // Availability needs both the version and the class, but update and remove look at the version
  // alone: the lens stored at the start goes and "other" takes its place.
  osinfo::unregisterClass("NSGlassEffectView");
  EXPECT_FALSE(corvan_liquid_glass_is_available());
  EXPECT_TRUE(update({.id = "other"}));
  EXPECT_TRUE(corvan_liquid_glass_remove("lens"));
  runJobs();
  ASSERT_EQ(lenses().size(), 1u);
  EXPECT_EQ(lenses()[0].id, "other");
  // The answer follows the class as it comes and goes, so it must not be remembered from an
  // earlier call.
  osinfo::registerClass("NSGlassEffectView");
  EXPECT_TRUE(corvan_liquid_glass_is_available());
}

TEST_F(OverlayTest, IllFormedBytesAreReplacedAndNameOneLens) {
  // The bytes FF and FE each become U+FFFD (EF BF BD), so two different host ids turn into the
  // same stored id, and the second update replaces the first. Removing by "a\xFF" finds that lens
  // because remove converts its argument the same way.
  ASSERT_TRUE(update({.id = "a\xFF", .label = "first\xC3"}));
  ASSERT_TRUE(update({.id = "a\xFE", .label = "second"}));
  runJobs();
  ASSERT_EQ(lenses().size(), 1u);
  EXPECT_EQ(lenses()[0].id, "a\xEF\xBF\xBD");
  EXPECT_EQ(lenses()[0].label, "second");
  ASSERT_TRUE(corvan_liquid_glass_remove("a\xFF"));
  runJobs();
  EXPECT_TRUE(lenses().empty());
}

TEST_F(OverlayTest, HostBuffersMayBeFreedRightAfterTheCall) {
  char* id = strdup("heap-id");
  char* label = strdup("heap label");
  ASSERT_TRUE(update({.id = id, .label = label}));
  // The buffers are overwritten before they are freed, and the job has not run yet. A job that had
  // kept the host's pointers would therefore show the filler letters instead of the original text.
  std::memset(id, 'x', std::strlen(id));
  std::memset(label, 'y', std::strlen(label));
  std::free(id);
  std::free(label);
  runJobs();
  ASSERT_EQ(lenses().size(), 1u);
  EXPECT_EQ(lenses()[0].id, "heap-id");
  EXPECT_EQ(lenses()[0].label, "heap label");
}

TEST_F(OverlayTest, RemoveChecksOnlyForNull) {
  ASSERT_TRUE(update({}));
  runJobs();
  EXPECT_FALSE(corvan_liquid_glass_remove(nullptr));
  // Unlike update, remove accepts an empty id. True means that the request was taken, not that a
  // lens was found: the one stored lens is still there afterwards.
  EXPECT_TRUE(corvan_liquid_glass_remove(""));
  EXPECT_TRUE(corvan_liquid_glass_remove("never-used"));
  runJobs();
  EXPECT_EQ(lenses().size(), 1u);
}

TEST_F(OverlayTest, CallsApplyLaterInCallOrder) {
  // The two ids get opposite orders, so any regrouping shows. With all removals first both lenses
  // would remain, and with all updates first neither would.
  ASSERT_TRUE(update({.id = "gone"}));
  ASSERT_TRUE(corvan_liquid_glass_remove("gone"));
  ASSERT_TRUE(corvan_liquid_glass_remove("back"));
  ASSERT_TRUE(update({.id = "back"}));
  // Called on the thread that services the main queue: nothing applied yet.
  EXPECT_TRUE(lenses().empty());
  runJobs();
  ASSERT_EQ(lenses().size(), 1u);
  EXPECT_EQ(lenses()[0].id, "back");
}

TEST_F(OverlayTest, UpdateWithoutVisibleWindowIsDropped) {
  window->setVisible(false);
  // The call still returns true, because a missing visible window does not count as a bad
  // argument. The update comes to nothing when its job runs, and no host is created for it.
  EXPECT_TRUE(update({.id = "dropped"}));
  runJobs();
  EXPECT_TRUE(lenses().empty());
  EXPECT_EQ(GlassOverlay::LiquidGlassRuntime::host(), nullptr);
  window->setVisible(true);
  EXPECT_TRUE(corvan_liquid_glass_remove("dropped"));
  runJobs();
  EXPECT_TRUE(lenses().empty());
}

// Built step by step: GCC 12 misreads the concatenation as an overlapping copy
// (-Wrestrict) in optimised builds.
std::string threadPrefix(int thread) {
  std::string prefix = "t";
  prefix += std::to_string(thread);
  prefix += '-';
  return prefix;
}

TEST_F(OverlayTest, EightThreadsAtOnceEachKeepTheirCallOrder) {
  constexpr int kThreads = 8, kLenses = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string prefix = threadPrefix(t);
      for (int i = 0; i < kLenses; ++i) {
        const std::string id = prefix + std::to_string(i);
        // The id's buffer lives only for this pass of the loop, while the jobs run after all
        // threads have joined, so the call has to copy it.
        update({.id = id.c_str(), .x = static_cast<double>(i)});
        // Even lenses are taken out again; the last of them comes back at once.
        if (i % 2 == 0) corvan_liquid_glass_remove(id.c_str());
      }
      // Lens 1 is odd and so still stored. This last update replaces it where it stands, changing
      // x from 1 to 1000.
      const std::string first = prefix + "1";
      update({.id = first.c_str(), .x = 1000});
    });
  }
  for (auto& thread : threads) thread.join();
  runJobs();

  // Half of each thread's 100 lenses survive, which makes 8 * 50 = 400.
  ASSERT_EQ(lenses().size(), static_cast<std::size_t>(kThreads * kLenses / 2));
  for (int t = 0; t < kThreads; ++t) {
    const std::string prefix = threadPrefix(t);
    std::vector<int> order;
    // How the threads interleave is left open, so each thread's lenses are picked out by prefix
    // and only their own order is checked: "t3-57" gives 57 for thread 3.
    for (const auto& lens : lenses()) {
      if (lens.id.rfind(prefix, 0) == 0) order.push_back(std::stoi(lens.id.substr(prefix.size())));
    }
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kLenses / 2)) << prefix;
    // The survivors are the odd numbers in call order: k = 0 gives 1, k = 1 gives 3 and k = 49
    // gives 99. Lens 1 must still come first, although it was updated last.
    for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], 2 * k + 1) << prefix;
    EXPECT_EQ(findLens(prefix + "1")->x, 1000);
    EXPECT_EQ(findLens(prefix + "3")->x, 3);
  }
}
