// The lens record and the one ordered, observable list of lenses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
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

// An id's canonical form (NFC): two ids name the same lens exactly when their
// canonical forms are byte-identical. Computed once, when an id is copied.
std::string canonicalLensId(const std::string& id);

// Whether two ids name the same lens: equal as Unicode text under canonical equivalence.
bool sameLensId(const std::string& a, const std::string& b);

class LensStore : public ui::ObservableObject {
 public:
  // The springs of animated updates, chosen by the incoming record's `expanded`.
  static ui::Animation expandSpring() { return ui::Animation::spring(0.33, 1.0, 0); }
  static ui::Animation collapseSpring() { return ui::Animation::spring(0.23, 0.6, 0); }

  const std::vector<LensState>& lenses() const { return lenses_.get(); }
  // The canonical id of the lens at `index` of lenses(): the identity of its row.
  const std::string& canonicalId(std::size_t index) const { return slots_[index]->first; }
  // Where the lens with that canonical id stands in lenses(), if any.
  std::optional<std::size_t> indexOf(const std::string& canonicalId) const {
    const auto entry = index_.find(canonicalId);
    if (entry == index_.end()) return std::nullopt;
    return entry->second;
  }

  // Replaces the lens with the same id in place, or appends it. Finding,
  // replacing and appending cost the same however many lenses are stored.
  void update(const LensState& lens, bool animated);
  void update(LensState lens, std::string canonicalId, bool animated);
  void remove(const std::string& id);
  void removeCanonical(const std::string& canonicalId);
  void removeAll();

 private:
  using Index = std::unordered_map<std::string, std::size_t>;
  ui::Published<std::vector<LensState>> lenses_{*this};
  // Canonical id to position in lenses_, and back: slots_[i] is the entry of
  // lenses_[i]; entries of an unordered_map keep their address through rehashing.
  Index index_;
  std::vector<Index::value_type*> slots_;
};

}  // namespace GlassOverlay
