// LensStore: order, replacement, removals, notifications, identity, springs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "LensStore.h"

using GlassOverlay::LensState;
using GlassOverlay::LensStore;

namespace {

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
  store.update(lens("a", 42), false);
  EXPECT_EQ(ids(store), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(store.lenses()[0].x, 42);
  store.remove("b");
  EXPECT_EQ(ids(store), (std::vector<std::string>{"a", "c"}));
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
  EXPECT_EQ(observer.sizeBefore, 0u);
  store.update(lens("a"), false);
  EXPECT_EQ(observer.count, 2);
  store.remove("nobody");
  EXPECT_EQ(observer.count, 3);
  EXPECT_EQ(store.lenses().size(), 1u);
  store.removeAll();
  store.removeAll();
  EXPECT_EQ(observer.count, 5);
}

TEST(LensStore, IdsMatchUnderCanonicalEquivalenceAndNaNRecordsStillMatch) {
  LensStore store;
  store.update(lens("caf\xC3\xA9", 1), false);
  store.update(lens("cafe\xCC\x81", 2), false);
  ASSERT_EQ(store.lenses().size(), 1u);
  EXPECT_EQ(store.lenses()[0].x, 2);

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
  store.update(lens("a", 0, true), true);
  EXPECT_EQ(observer.animation, ui::Animation::spring(0.33, 1.0, 0));
  store.update(lens("a", 0, false), true);
  EXPECT_EQ(observer.animation, ui::Animation::spring(0.23, 0.6, 0));

  // Unanimated changes stay outside any animation, even inside someone else's.
  ui::withAnimation(ui::Animation::spring(1, 1, 0), [&] {
    store.update(lens("a", 0, true), false);
    EXPECT_EQ(observer.animation, std::nullopt);
    store.update(lens("a"), true);
    store.remove("a");
    EXPECT_EQ(observer.animation, std::nullopt);
    store.removeAll();
    EXPECT_EQ(observer.animation, std::nullopt);
  });
}
