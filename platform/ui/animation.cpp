/*
 * Evaluates damped springs in closed form and keeps the state they are used with: one current
 * transaction per thread and one clock shared by all threads. The spring functions depend only on
 * the elapsed time and the spring's own fields, so they can be sampled at any time and in any
 * order. By linearity, an interrupted value's offset from its new target is its starting offset
 * times remaining plus its starting velocity times carried.
 */
#include "platform/ui/animation.h"

#include <atomic>
#include <cmath>
#include <numbers>

#include "platform/dispatch/dispatch.h"

namespace ui {

double Animation::remaining(double elapsed) const {
  if (elapsed <= 0) return 1;
  // Written as a negation so that a NaN response also lands here, before the division below.
  if (!(response > 0)) return 0;
  const double omega = 2 * std::numbers::pi / response;
  const double zeta = dampingFraction;
  if (zeta >= 1) {
    // Critically damped (and beyond, treated alike): no overshoot.
    return std::exp(-omega * elapsed) * (1 + omega * elapsed);
  }
  // Here zeta is below 1, so the root is positive and dividing by omegaD is sound; a zeta of 0.6
  // gives 0.8 * omega.
  const double omegaD = omega * std::sqrt(1 - zeta * zeta);
  return std::exp(-zeta * omega * elapsed) *
         (std::cos(omegaD * elapsed) + zeta * omega / omegaD * std::sin(omegaD * elapsed));
}

double Animation::remainingRate(double elapsed) const {
  if (elapsed <= 0 || !(response > 0)) return 0;
  const double omega = 2 * std::numbers::pi / response;
  const double zeta = dampingFraction;
  if (zeta >= 1) return -omega * omega * elapsed * std::exp(-omega * elapsed);
  const double omegaD = omega * std::sqrt(1 - zeta * zeta);
  // The cosine terms of the derivative cancel, leaving a single sine.
  return -omega * omega / omegaD * std::exp(-zeta * omega * elapsed) * std::sin(omegaD * elapsed);
}

double Animation::carried(double elapsed) const {
  if (elapsed <= 0 || !(response > 0)) return 0;
  const double omega = 2 * std::numbers::pi / response;
  const double zeta = dampingFraction;
  if (zeta >= 1) return elapsed * std::exp(-omega * elapsed);
  const double omegaD = omega * std::sqrt(1 - zeta * zeta);
  return std::exp(-zeta * omega * elapsed) * std::sin(omegaD * elapsed) / omegaD;
}

double Animation::carriedRate(double elapsed) const {
  if (!(response > 0)) return 0;
  if (elapsed <= 0) return 1;
  const double omega = 2 * std::numbers::pi / response;
  const double zeta = dampingFraction;
  if (zeta >= 1) return (1 - omega * elapsed) * std::exp(-omega * elapsed);
  const double omegaD = omega * std::sqrt(1 - zeta * zeta);
  return std::exp(-zeta * omega * elapsed) *
         (std::cos(omegaD * elapsed) - zeta * omega / omegaD * std::sin(omegaD * elapsed));
}

bool Animation::isSettled(double elapsed) const {
  if (!(response > 0) || elapsed <= 0) return !(response > 0);
  const double omega = 2 * std::numbers::pi / response;
  const double zeta = dampingFraction;
  // The envelope bounds the displacement from above.
  const double envelope = zeta >= 1
                              ? std::exp(-omega * elapsed) * (1 + omega * elapsed)
                              : std::exp(-zeta * omega * elapsed) / std::sqrt(1 - zeta * zeta);
  // Testing remaining itself would stop too early, as an underdamped spring crosses its target
  // while still moving. The default spring settles after about 0.79 seconds.
  return envelope < 1e-3;
}

namespace {

Transaction& currentTransaction() {
  thread_local Transaction transaction;
  return transaction;
}

std::atomic<bool> manualClock{false};
std::atomic<double> manualTime{0};

}  // namespace

const Transaction& Transaction::current() {
  return currentTransaction();
}

void withAnimation(std::optional<Animation> animation, const std::function<void()>& body) {
  Transaction& transaction = currentTransaction();
  // A copy, so that nested calls each put back the animation they found.
  const Transaction saved = transaction;
  transaction.animation = animation;
  struct Restore {
    Transaction& transaction;
    const Transaction& saved;
    // Runs also when body throws.
    ~Restore() { transaction = saved; }
  } restore{transaction, saved};
  body();
}

double AnimationClock::now() {
  if (manualClock.load()) return manualTime.load();
  return static_cast<double>(dispatch::uptimeNow()) / dispatch::kNanosPerSecond;
}

void AnimationClock::setTime(double seconds) {
  // Stored before the flag, so that a reader who sees the flag set never gets the initial 0.
  manualTime.store(seconds);
  manualClock.store(true);
}

void AnimationClock::advance(double seconds) {
  // Also stops a clock that was following the uptime, at the current reading plus seconds.
  setTime(now() + seconds);
}

void AnimationClock::useSystemTime() {
  manualClock.store(false);
}

}  // namespace ui
