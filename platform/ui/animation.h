// SwiftUI's animation transactions and springs, driven by an animation clock
// that tests set by hand.
#pragma once

#include <functional>
#include <optional>

namespace ui {

// Animation.spring(response:dampingFraction:blendDuration:): a damped spring of
// unit mass whose undamped period is `response` seconds.
struct Animation {
  double response = 0.55;
  double dampingFraction = 0.825;
  double blendDuration = 0;

  static Animation spring(double response, double dampingFraction, double blendDuration) {
    return {response, dampingFraction, blendDuration};
  }
  // How far a value still lies from its target, as a share of the distance it
  // started at, `elapsed` seconds after the change (1 at the start, 0 at rest).
  double remaining(double elapsed) const;
  // The rate of change of remaining(elapsed), per second.
  double remainingRate(double elapsed) const;
  // Where a value that starts at its target with unit velocity (one unit per
  // second) lies `elapsed` seconds later, and its velocity then: how a spring
  // that interrupts a moving value carries that value's velocity on.
  double carried(double elapsed) const;
  double carriedRate(double elapsed) const;
  // True once the spring has come to rest (within a thousandth of the distance).
  bool isSettled(double elapsed) const;
  bool operator==(const Animation&) const = default;
};

// The transaction of the change being made now: its animation, if any.
struct Transaction {
  std::optional<Animation> animation;
  static const Transaction& current();
};

// withAnimation(_:_:): runs `body` with `animation` as the current transaction's
// animation, so that the views its changes alter animate them.
void withAnimation(std::optional<Animation> animation, const std::function<void()>& body);

// The clock animations are sampled against, in seconds. It follows the uptime
// clock until a test sets it, and then stays where the test puts it.
class AnimationClock {
 public:
  static double now();
  static void setTime(double seconds);
  static void advance(double seconds);
  // Back to the uptime clock.
  static void useSystemTime();
};

}  // namespace ui
