/*
 * Keeps the lenses in the order they were added and finds each by the canonical form of its id.
 * The published list, the index and the slots describe the same lenses, so each change updates all
 * that it affects inside one ui::withAnimation call. An update swaps a record in place or appends
 * it; a removal closes the gap and renumbers the lenses behind it.
 */
#include "LensStore.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/foundation.h"

namespace GlassOverlay {

std::string canonicalLensId(const std::string& id) {
  // ASCII text is its own canonical form; most hosts' ids are ASCII.
  if (std::all_of(id.begin(), id.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return id;
  // For example, e followed by U+0301 becomes the single U+00E9, so both spellings of an id lead
  // to one lens.
  return foundation::normalizedNFC(id);
}

bool sameLensId(const std::string& a, const std::string& b) {
  return a == b || foundation::canonicallyEqual(a, b);
}

bool LensState::operator==(const LensState& o) const {
  return sameLensId(id, o.id) && x == o.x && y == o.y && width == o.width && height == o.height &&
         radius == o.radius && foundation::canonicallyEqual(label, o.label) &&
         tintRed == o.tintRed && tintGreen == o.tintGreen && tintBlue == o.tintBlue &&
         tintAlpha == o.tintAlpha && expanded == o.expanded && dark == o.dark;
}

void LensStore::update(const LensState& lens, bool animated) {
  update(lens, canonicalLensId(lens.id), animated);
}

void LensStore::update(LensState lens, std::string canonicalId, bool animated) {
  const auto change = [&] {
    lenses_.modify(canonicalId, [&](std::vector<LensState>& list) {
      // On an insert the stored position is list.size() before the push, which is the index the
      // new lens takes: 2 when two lenses are stored. For a known id the old position stands and
      // the lens keeps its place.
      auto [entry, inserted] = index_.try_emplace(std::move(canonicalId), list.size());
      if (!inserted) {
        list[entry->second] = std::move(lens);
        return;
      }
      list.push_back(std::move(lens));
      slots_.push_back(&*entry);
    });
  };
  std::optional<ui::Animation> animation;
  if (animated) animation = lens.expanded ? expandSpring() : collapseSpring();
  ui::withAnimation(animation, change);
}

void LensStore::remove(const std::string& id) {
  removeCanonical(canonicalLensId(id));
}

void LensStore::removeCanonical(const std::string& canonicalId) {
  ui::withAnimation(std::nullopt, [&] {
    lenses_.modify(canonicalId, [&](std::vector<LensState>& list) {
      const auto entry = index_.find(canonicalId);
      if (entry == index_.end()) return;
      // Copied because the entry is erased before the loop needs the position. With a, b and c
      // stored, removing b gives 1; c slides from 2 to 1 in both vectors, and the loop writes 1
      // into its entry.
      const std::size_t at = entry->second;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
      slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at));
      index_.erase(entry);
      // The lenses after the gap move up by one; their ids are not compared.
      for (std::size_t i = at; i < slots_.size(); ++i) slots_[i]->second = i;
    });
  });
}

void LensStore::removeAll() {
  ui::withAnimation(std::nullopt, [&] {
    lenses_.set({});
    index_.clear();
    slots_.clear();
  });
}

}  // namespace GlassOverlay
