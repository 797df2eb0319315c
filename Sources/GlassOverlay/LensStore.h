// The lens record and the one ordered, observable list of lenses.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/observable.h"

namespace GlassOverlay {

struct LensState {
  std::string id;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;
  std::string label;
  double tintRed = 0;
  double tintGreen = 0;
  double tintBlue = 0;
  double tintAlpha = 0;
  bool expanded = false;
  bool dark = false;

  // Texts compare under canonical equivalence, numbers numerically (NaN equals nothing).
  bool operator==(const LensState& other) const;
};

// Whether two ids name the same lens: equal as Unicode text under canonical equivalence.
bool sameLensId(const std::string& a, const std::string& b);

class LensStore : public ui::ObservableObject {
 public:
  // The springs of animated updates, chosen by the incoming record's `expanded`.
  static ui::Animation expandSpring() { return ui::Animation::spring(0.33, 1.0, 0); }
  static ui::Animation collapseSpring() { return ui::Animation::spring(0.23, 0.6, 0); }

  const std::vector<LensState>& lenses() const { return lenses_.get(); }

  // Replaces the lens with the same id in place, or appends it.
  void update(const LensState& lens, bool animated);
  void remove(const std::string& id);
  void removeAll();

 private:
  ui::Published<std::vector<LensState>> lenses_{*this};
};

}  // namespace GlassOverlay
