// LensStore: order, replacement, removals, notifications, identity, springs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "LensStore.h"
#include "overlay_fixture.h"

using GlassOverlay::LensState;
using GlassOverlay::LensStore;

namespace {

// Fields not set here keep LensState's defaults, so two calls with the same arguments give records
// that compare equal.
LensState lens(std::string id, double x = 0, bool expanded = false) {
  LensState l;
  l.id = std::move(id);
  l.x = x;
  l.width = 10;
  l.height = 10;
  l.expanded = expanded;
  return l;
}

std::vector<std::string> ids(const LensStore& store) {
  std::vector<std::string> out;
  for (const auto& l : store.lenses()) out.push_back(l.id);
  return out;
}

// Counts will-change notifications and notes the list and the animation each came with.
struct Observer {
  // The callback holds this and the store by reference, so an Observer must stay where it was
  // built and the store must outlive it. The subscription is declared last so that it is set up
  // after the fields the callback writes and destroyed before them.
  explicit Observer(LensStore& store)
      : subscription(store.objectWillChange().sink([this, &store] {
          ++count;
          sizeBefore = store.lenses().size();
          animation = ui::Transaction::current().animation;
        })) {}
  int count = 0;
  std::size_t sizeBefore = 0;
  std::optional<ui::Animation> animation;
  ui::Cancellable subscription;
};

}  // namespace

TEST(LensStore, KeepsFirstAppendOrderThroughReplacementsAndRemovals) {
  LensStore store;
  store.update(lens("a"), false);
  store.update(lens("b"), false);
  store.update(lens("c"), false);
  // Replacing "a" changes its x but not its place at the front.
  store.update(lens("a", 42), false);
  EXPECT_EQ(ids(store), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(store.lenses()[0].x, 42);
  store.remove("b");
  EXPECT_EQ(ids(store), (std::vector<std::string>{"a", "c"}));
  // A removed id leaves no trace of its old place: "b" comes back at the end, as any new lens
  // would.
  store.update(lens("b"), true);
  EXPECT_EQ(ids(store), (std::vector<std::string>{"a", "c", "b"}));
  store.removeAll();
  EXPECT_TRUE(store.lenses().empty());
}

TEST(LensStore, NotifiesOncePerOperationBeforeTheChangeAlsoWhenNothingChanges) {
  LensStore store;
  Observer observer(store);
  store.update(lens("a"), false);
  EXPECT_EQ(observer.count, 1);
  // The list was still empty when the notification came, so observers are told before the lens
  // goes in.
  EXPECT_EQ(observer.sizeBefore, 0u);
  store.update(lens("a"), false);
  EXPECT_EQ(observer.count, 2);
  // An unknown id still notifies, as does the second removeAll below on an empty list: two
  // updates, one remove and two removeAll calls make 5.
  store.remove("nobody");
  EXPECT_EQ(observer.count, 3);
  EXPECT_EQ(store.lenses().size(), 1u);
  store.removeAll();
  store.removeAll();
  EXPECT_EQ(observer.count, 5);
}

TEST(LensStore, IdsMatchUnderCanonicalEquivalenceAndNaNRecordsStillMatch) {
  LensStore store;
  // Both ids read as the same word: C3 A9 is one precomposed code point, and 65 CC 81 is a plain e
  // followed by a combining accent. They name one lens, so the second update wins with x = 2.
  store.update(lens("caf\xC3\xA9", 1), false);
  store.update(lens("cafe\xCC\x81", 2), false);
  ASSERT_EQ(store.lenses().size(), 1u);
  EXPECT_EQ(store.lenses()[0].x, 2);

  // A record with a NaN is not even equal to itself. The store must therefore find the lens by id;
  // matching whole records would append a third lens here.
  LensState odd = lens("nan");
  odd.tintRed = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(odd == odd);
  store.update(odd, false);
  odd.x = 7;
  store.update(odd, false);
  ASSERT_EQ(store.lenses().size(), 2u);
  EXPECT_EQ(store.lenses()[1].x, 7);

  LensState a = lens("r"), b = lens("r");
  EXPECT_TRUE(a == b);
  b.radius = 3;
  EXPECT_FALSE(a == b);
  // The copy undoes the radius change, so the labels are the only difference left, and their two
  // spellings count as equal.
  b = a;
  b.label = "e\xCC\x81";
  a.label = "\xC3\xA9";
  EXPECT_TRUE(a == b);
}

TEST(LensStore, AnimatedUpdatesTakeTheSpringOfTheIncomingExpandedFlag) {
  LensStore store;
  Observer observer(store);
  store.update(lens("a", 0, false), true);
  EXPECT_EQ(observer.animation, ui::Animation::spring(0.23, 0.6, 0));
  // The stored lens is still collapsed and the incoming one is expanded. The expanded spring is
  // used, so the choice comes from the new record; the next update shows the same in the other
  // direction.
  store.update(lens("a", 0, true), true);
  EXPECT_EQ(observer.animation, ui::Animation::spring(0.33, 1.0, 0));
  store.update(lens("a", 0, false), true);
  EXPECT_EQ(observer.animation, ui::Animation::spring(0.23, 0.6, 0));

  // Unanimated changes stay outside any animation, even inside someone else's.
  ui::withAnimation(ui::Animation::spring(1, 1, 0), [&] {
    store.update(lens("a", 0, true), false);
    EXPECT_EQ(observer.animation, std::nullopt);
    // This animated update puts a spring back into the observer, so the empty value checked after
    // the remove must come from the remove itself.
    store.update(lens("a"), true);
    store.remove("a");
    EXPECT_EQ(observer.animation, std::nullopt);
    store.removeAll();
    EXPECT_EQ(observer.animation, std::nullopt);
  });
}

namespace {

// Counts the allocations made on this thread while counting is on: a copy of
// a lens or of its ids, and a normalisation's result, each take at least one.
thread_local bool countingAllocations = false;
thread_local std::size_t allocations = 0;

// The body is wrapped in its std::function before counting starts, so that wrapper's own
// allocation is not included. Calls must not be nested, since each one resets the count and
// switches counting off at its end.
std::size_t allocationsDuring(const std::function<void()>& body) {
  allocations = 0;
  countingAllocations = true;
  body();
  countingAllocations = false;
  return allocations;
}

// Ids and labels longer than a short string's inline buffer, so that every copy allocates.
std::string longId(int i) {
  return "a-lens-with-a-rather-long-id-" + std::to_string(i);
}

}  // namespace

// GCC sees the replaced operators' malloc and free inlined beside a new
// expression and takes them for a mismatched pair; they are the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // This replaces operator new for the whole program, so it counts only on a thread that has
  // switched counting on.
  if (countingAllocations) ++allocations;
  // malloc(0) may return null, which would look like a failure, while operator new must return a
  // usable pointer for size 0. One byte is requested instead.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

TEST(LensStore, AJobCostsTheSameWithTenLensesOrTenThousand) {
  const auto costs = [](int stored) {
    LensStore store;
    for (int i = 0; i < stored; ++i) store.update(lens(longId(i), i), false);
    // All records and ids are built before the measured calls, so that only the store's own work
    // and the passing of arguments is counted.
    LensState incoming = lens(longId(stored / 2), -1);
    incoming.label = "a label long enough to live on the heap";
    LensState appended = lens(longId(stored), -1);
    const std::string removed = longId(stored / 3);
    // Braced initialisers run from left to right, so the replacement, the append and the removal
    // happen in that order on the same store.
    struct {
      std::size_t replace, append, remove;
    } cost{allocationsDuring([&] { store.update(incoming, true); }),
           allocationsDuring([&] { store.update(appended, false); }),
           allocationsDuring([&] { store.remove(removed); })};
    // Removing lens stored / 3 moved the later ones down by one. With 10 lenses, number 3 is gone
    // and number 5 now sits at index 4.
    EXPECT_EQ(store.lenses()[std::size_t(stored / 2) - 1].x, -1) << stored;
    EXPECT_EQ(store.lenses().back().id, appended.id);
    return cost;
  };
  const auto few = costs(10);
  const auto many = costs(10000);
  EXPECT_EQ(few.replace, many.replace);
  EXPECT_EQ(few.remove, many.remove);
  // Appending may grow the list's storage once in a while, never per lens.
  EXPECT_LE(many.append, few.append + 2);
  // Equal costs could still both be high, so the replacement also has a fixed ceiling.
  EXPECT_LE(few.replace, 8u);
}

TEST(LensStore, EveryLensKeepsItsPlaceThroughRemovalsAndCanonicalRespellings) {
  LensStore store;
  for (const char* id : {"a", "caf\xC3\xA9", "b", "c", "d"}) store.update(lens(id), false);
  store.remove("b");
  // The respelled id hits the existing lens, which keeps its place but takes the new spelling
  // along with x = 5. Once "a" is gone it stands first, and "d" is at index 2 when its own update
  // arrives.
  store.update(lens("cafe\xCC\x81", 5), false);
  store.remove("a");
  store.update(lens("e"), false);
  store.update(lens("d", 9), false);
  EXPECT_EQ(ids(store), (std::vector<std::string>{"cafe\xCC\x81", "c", "d", "e"}));
  EXPECT_EQ(store.lenses()[0].x, 5);
  EXPECT_EQ(store.lenses()[2].x, 9);
  // The stored id now has the other spelling, and the first spelling must still remove it.
  store.remove("caf\xC3\xA9");
  EXPECT_EQ(ids(store), (std::vector<std::string>{"c", "d", "e"}));
}

// The turn that shows an update, the job and the surface's re-evaluation
// together, costs the same however many other lenses are shown.
using overlay_test::OverlayTest;

TEST_F(OverlayTest, ATurnCostsTheSameWithTenLensesOrThreeThousand) {
  const auto turnCost = [this](int shown) {
    for (int i = 0; i < shown; ++i) {
      const std::string id = longId(i);
      EXPECT_TRUE(overlay_test::update({.id = id.c_str(), .x = double(i)}));
    }
    runJobs();
    const std::string moved = longId(shown / 2), added = longId(shown);
    EXPECT_TRUE(overlay_test::update({.id = moved.c_str(), .x = -1, .animated = true}));
    EXPECT_TRUE(overlay_test::update({.id = added.c_str(), .x = -2}));
    // The two updates were queued before counting began, so only running their jobs and
    // re-evaluating the surface is measured.
    const std::size_t cost = allocationsDuring([] { runJobs(); });
    const auto& rows = GlassOverlay::LiquidGlassRuntime::host()->evaluatedTree().children.at(0);
    // With 10 shown, the added lens makes 11 rows. The moved one is still at index 5 and the new
    // one is last, so the cheap turn is also shown to be a correct one.
    EXPECT_EQ(rows.children.size(), std::size_t(shown) + 1);
    EXPECT_EQ(rows.children.at(std::size_t(shown / 2)).positionX, -1 + 50);
    EXPECT_EQ(rows.children.back().positionX, -2 + 50);
    // Empties the list and runs whatever that queues, so that the next measurement starts without
    // lenses.
    GlassOverlay::LiquidGlassRuntime::removeAllJob();
    runJobs();
    return cost;
  };
  const std::size_t few = turnCost(10);
  // The slack of two allocations leaves room for storage that grows now and then; a single
  // allocation per lens would exceed it by thousands.
  EXPECT_LE(turnCost(3000), few + 2);
}
